/*
 * Checks the raw-order archive against a real table: the first document wins, paging and date
 * bounds, text search across batches, and conversion to UTF-8 on reading. Rows are mostly written
 * directly through db(), with UNHEX for exact bytes, and read through the functions under test.
 * Seed gives predictable COD values, so an expected page can be written as a plain list of
 * numbers.
 */
#include "adapters/mysql/raw_order_json.hpp"

#include <gtest/gtest.h>

#include "adapters/mysql/account_test_db_util.hpp"

namespace quintaro::mysql {
namespace {

using namespace std::chrono_literals;
using testsupport::SqlRow;

TEST(ArchiveJSONUTF8, ConvertsOnlyInvalidUTF8) {
  EXPECT_EQ(archiveJSONUTF8("{\"a\":\"P\xC3\xA3o\"}"), "{\"a\":\"P\xC3\xA3o\"}");
  // E3 followed by "o" is not a valid UTF-8 sequence, so it is read as Windows-1252 "ã" and
  // becomes C3 A3.
  EXPECT_EQ(archiveJSONUTF8("{\"a\":\"P\xE3o\"}"), "{\"a\":\"P\xC3\xA3o\"}");
  EXPECT_EQ(archiveJSONUTF8(""), "");
}

class RawOrderJSONTest : public testutil::StoreDBTest {
 protected:
  // `n` documents "doc <i>" for orders o<i> of platform IF, COD 1..n (newest = n).
  void Seed(int n) {
    // seq_1_to_N is a virtual table of MariaDB's sequence engine; it yields one row per number, so
    // one INSERT fills the table.
    ASSERT_TRUE(db().Exec("INSERT INTO ifoodpedidosjson (COD, CODPEDIDO, DATAHORA, `JSON`, PLATAFORMA) SELECT seq, "
                          "CONCAT('o', seq), NOW(), CONCAT('{\"doc\":', seq, '}'), 'IF' FROM seq_1_to_" +
                          std::to_string(n)));
  }
  // Keeps the page's order, so comparing the result also checks newest first.
  std::vector<std::int64_t> Cods(const ports::JSONArchivePage& p) {
    std::vector<std::int64_t> out;
    for (const auto& r : p.Rows) out.push_back(r.COD);
    return out;
  }
  core::Result<ports::JSONArchivePage> List(std::string_view search, int limit, int offset,
                                            std::string_view platform = "", Time from = {}, Time to = {}) {
    return ListIFoodPedidosJSON(ctx_, *pool_, platform, search, from, to, limit, offset);
  }
};

TEST_F(RawOrderJSONTest, SaveKeepsTheFirstDocumentPerOrderAndPlatform) {
  auto save = MakeRawOrderDBSaver(pool_);
  ASSERT_TRUE(save(ctx_, "IF", "p1", "{\"v\":1}"));
  ASSERT_TRUE(save(ctx_, "IF", "p1", "{\"v\":2}"));
  // The explicit length of 10 keeps the zero byte, where a plain C string would end. Another
  // platform with the same order id is stored as a row of its own.
  ASSERT_TRUE(save(ctx_, "TD", "p1", std::string("{\"b\":\"\xE3\x00\"}", 10)));
  // HEX shows the stored bytes untouched: version 1 survives the second save, and E3 00 is neither
  // converted nor cut.
  EXPECT_EQ(Query("SELECT PLATAFORMA, CODPEDIDO, HEX(`JSON`), DATAHORA IS NOT NULL FROM ifoodpedidosjson ORDER BY COD"),
            (std::vector<SqlRow>{{"IF", "p1", "7B2276223A317D", "1"}, {"TD", "p1", "7B2262223A22E300227D", "1"}}));
  // Saving a document must leave nothing in SqlLog().
  EXPECT_TRUE(SqlLog().empty());
}

TEST_F(RawOrderJSONTest, PagesAndBounds) {
  Seed(120);
  // Limits 0 and 501 fall back to 100 rows, 500 is accepted and returns all 120, and offset -5
  // counts as 0. Offset 115 leaves the five oldest, starting at COD 5.
  struct Case {
    int limit, offset;
    std::size_t rows;
    std::int64_t first;
  } cases[] = {{0, 0, 100, 120}, {501, 0, 100, 120}, {500, 0, 120, 120}, {10, -5, 10, 120}, {10, 115, 5, 5}};
  for (const auto& c : cases) {
    auto p = List("", c.limit, c.offset);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->Total, 120) << c.limit << "/" << c.offset;
    ASSERT_EQ(p->Rows.size(), c.rows) << c.limit << "/" << c.offset;
    EXPECT_EQ(p->Rows.front().COD, c.first) << c.limit << "/" << c.offset;
    EXPECT_TRUE(p->Rows.front().JSONBytes.empty());
  }

  ASSERT_TRUE(db().Exec("UPDATE ifoodpedidosjson SET PLATAFORMA = 'TD', DATAHORA = '2026-01-10 12:00:00' "
                        "WHERE COD IN (3, 4)"));
  // The spaces around the platform are trimmed before filtering.
  auto td = List("", 10, 0, " TD ");
  ASSERT_TRUE(td);
  EXPECT_EQ(td->Total, 2);
  EXPECT_EQ(Cods(*td), (std::vector<std::int64_t>{4, 3}));
  EXPECT_EQ(td->Rows.front().CODPedido, "o4");
  EXPECT_EQ(td->Rows.front().Plataforma, "TD");
  core::CivilTime noon{};
  noon.year = 2026, noon.month = 1, noon.day = 10, noon.hour = 12;
  EXPECT_EQ(td->Rows.front().DataHora, core::FromLocalCivil(noon));

  core::CivilTime day{};
  day.year = 2026, day.month = 1, day.day = 10;
  const Time from = core::FromLocalCivil(day);
  // From local midnight to 24 hours later covers the two rows at noon; the others carry the time
  // of seeding.
  auto ranged = List("", 10, 0, "", from, from + 24h);
  ASSERT_TRUE(ranged);
  EXPECT_EQ(Cods(*ranged), (std::vector<std::int64_t>{4, 3}));
}

TEST_F(RawOrderJSONTest, SearchIsAccentAndCaseBlindAndStreamsPastOneBatch) {
  // 250 rows make one full batch, COD 250 to 51, and a short one, 50 to 1. Seven of the twelve
  // matches fall in the first and five in the second.
  Seed(kRawOrderSearchBatch + 50);
  // Matches: UTF-8 and Windows-1252 documents with "Pão", an order id with PAO; twelve in all,
  // spread over both batches.
  ASSERT_TRUE(db().Exec("UPDATE ifoodpedidosjson SET `JSON` = UNHEX('7B2278223A2250C3A36F227D') "
                        "WHERE COD IN (240, 230, 220, 210, 150, 100, 50)"));
  // The same word with a single E3 byte, which is found only if the document is decoded before
  // comparing.
  ASSERT_TRUE(db().Exec("UPDATE ifoodpedidosjson SET `JSON` = UNHEX('7B2278223A2250E36F227D') "
                        "WHERE COD IN (205, 30, 20)"));
  ASSERT_TRUE(db().Exec("UPDATE ifoodpedidosjson SET CODPEDIDO = 'xPAOx' WHERE COD IN (10, 1)"));

  auto all = List("  pao ", 50, 0);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->Total, 12);
  EXPECT_EQ(Cods(*all), (std::vector<std::int64_t>{240, 230, 220, 210, 205, 150, 100, 50, 30, 20, 10, 1}));
  EXPECT_TRUE(all->Rows.front().JSONBytes.empty());

  // Upper case with an accent finds the same twelve. Skipping ten leaves COD 10 and 1, both from
  // the second batch, so the offset has to count across batches.
  auto tail = List("PÃO", 5, 10);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->Total, 12);
  EXPECT_EQ(Cods(*tail), (std::vector<std::int64_t>{10, 1}));

  auto none = List("nada", 5, 0);
  // No match is an empty page, not an error.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Total, 0);
  EXPECT_TRUE(none->Rows.empty());
}

TEST_F(RawOrderJSONTest, ReadsOneDocumentAsUTF8) {
  // Row 1 holds "Pão" in Windows-1252, row 2 in UTF-8; both must read back as the same text. Row 2
  // also has NULL for order id and platform.
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodpedidosjson (COD, CODPEDIDO, DATAHORA, `JSON`, PLATAFORMA) VALUES "
                        "(1, 'a', NOW(), UNHEX('7B2278223A2250E36F227D'), 'IF'), "
                        "(2, NULL, NOW(), UNHEX('7B2278223A2250C3A36F227D'), NULL)"));
  auto w = GetIFoodPedidosJSON(ctx_, *pool_, 1);
  ASSERT_TRUE(w && *w);
  EXPECT_EQ((*w)->JSONBytes, "{\"x\":\"P\xC3\xA3o\"}");
  EXPECT_EQ((*w)->CODPedido, "a");
  auto u = GetIFoodPedidosJSON(ctx_, *pool_, 2);
  ASSERT_TRUE(u && *u);
  EXPECT_EQ((*u)->JSONBytes, "{\"x\":\"P\xC3\xA3o\"}");
  EXPECT_EQ((*u)->Plataforma, "");
  auto missing = GetIFoodPedidosJSON(ctx_, *pool_, 99);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

}  // namespace
}  // namespace quintaro::mysql
