// What the sanitised values become in the ERP's latin1 columns.
#include <gtest/gtest.h>

#include "adapters/mysql/pool.hpp"
#include "adapters/mysql/text_sanitize.hpp"
#include "support/test_db.hpp"

namespace quintaro::mysql {
namespace {

class TextStorageTest : public testsupport::DatabaseTest {};

// Follows values through a real table, since the unit tests cannot show what the server does to
// text on its way into a column.
TEST_F(TextStorageTest, ReducedTextAndBlobsReachTheColumnsAsWindows1252) {
  ASSERT_TRUE(db().Exec("CREATE TABLE t (COD INT NOT NULL AUTO_INCREMENT PRIMARY KEY, NOME VARCHAR(255), OBS BLOB, "
                        "VALOR DECIMAL(10,2)) ENGINE=MyISAM DEFAULT CHARSET=latin1"));
  auto pool = Pool::Open(db().dsn());
  ASSERT_TRUE(pool) << pool.error().message();
  const auto ctx = core::Context::Background();

  const auto obs = taveloBlob(" café ");
  ASSERT_TRUE(obs);
  auto ins = (*pool)->Exec(ctx, "INSERT INTO t (NOME, OBS, VALOR) VALUES (?, ?, ?)", taveloLatin1("Pizza 🍕"),
                           Blob{*obs}, clampMoney(1000000000));
  ASSERT_TRUE(ins) << ins.error().message();
  // HEX shows the stored bytes themselves, so no character-set conversion on reading can hide a
  // difference; the final 1A is the replaced emoji.
  EXPECT_EQ(db().Scalar("SELECT HEX(NOME) FROM t"), "50697A7A61201A");
  // Five bytes went in with the blanks, and four remain: the blanks are trimmed and "é" takes the
  // single byte E9.
  EXPECT_EQ(db().Scalar("SELECT HEX(OBS) FROM t"), "636166E9");
  EXPECT_EQ(db().Scalar("SELECT VALOR FROM t"), "99999999.99");

  // A blank note is NULL.
  ASSERT_TRUE((*pool)->Exec(ctx, "INSERT INTO t (OBS) VALUES (?)", taveloBlob("   ")));
  EXPECT_EQ(db().Scalar("SELECT COUNT(*) FROM t WHERE OBS IS NULL"), "1");

  // COD 1 is the first insert, as numbering starts at 1 in the new table.
  auto row = (*pool)->QueryRow(ctx, "SELECT OBS FROM t WHERE COD = 1");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(taveloBlobDecode((*row)->Get<Blob>("OBS").value().bytes), "café");
}

}  // namespace
}  // namespace quintaro::mysql
