/*
 * Seeds orders, lines, products and sales with raw SQL, then calls the order reads and writes
 * through repo_ and compares what comes back, or what the tables then hold. Live rows sit in
 * ifoodmovimento, ifooddetmovimento and movimento, archived ones in the tables of the same names
 * ending in "am". Listings are expected highest COD first, so the order of the inserts decides the
 * order of the wanted results.
 */
#include "adapters/mysql/order_queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "adapters/mysql/integration_repo_test_util.hpp"

namespace quintaro::mysql {
namespace {

class OrderQueriesTest : public RepoTest {
 protected:
  // Takes one parenthesised tuple in the column order of the INSERT and returns the new row's COD.
  // MAX(COD) is that row only while ids grow with each insert and nobody else writes.
  std::int64_t addOrder(const std::string& values) {
    // EXPECT, because gtest's ASSERT macros can't be used in a function that returns a value.
    EXPECT_TRUE(db().Exec("INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, STATUS, SERVIDOR, MESA, COMANDA) "
                          "VALUES " + values));
    return std::stoll(scalar("SELECT MAX(COD) FROM ifoodmovimento"));
  }
  std::vector<std::string> ids(const std::vector<domain::IntegrationOrder>& orders) {
    std::vector<std::string> out;
    for (const auto& o : orders) out.push_back(o.CODPEDIDO);
    return out;
  }
};

TEST_F(OrderQueriesTest, ListByStatusGroupsLetters) {
  // Each status doubles as the order id, so the ids listed show which stored letters a filter
  // gathers. "X" is in no expected list.
  for (const char* st : {"P", "X", "A", "I", "R", "CANSOLICITADO", " c "}) {
    addOrder(fmt::format("('{0}', 'TD', '{0}', NULL, NULL, NULL)", st));
  }
  // The filter is matched without regard to case or outer spaces. " a" brings both "I" and "A",
  // and "r" also brings "CANSOLICITADO"; within a group the later insert comes first.
  struct Case {
    std::string status;
    std::vector<std::string> want;
  } cases[] = {{"p", {"P"}},
               {" a", {"I", "A"}},
               {"r", {"CANSOLICITADO", "R"}},
               {" c ", {" c "}},
               {"Z", {}}};
  for (const auto& c : cases) {
    // A limit of 0 cuts nothing: the " a" case gets both of its rows.
    auto got = repo_->ListByStatus(ctx_, c.status, 0);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(ids(*got), c.want) << c.status;
  }
}

TEST_F(OrderQueriesTest, ComputedFlags) {
  const auto tab12 = addOrder("('tab12', 'TD', 'P', NULL, 3, 12)");
  const auto other_tab = addOrder("('tab12b', 'TD', 'P', NULL, NULL, 12)");
  const auto table3 = addOrder("('table3', 'TD', 'P', NULL, 3, NULL)");
  const auto plain = addOrder("('plain', 'TD', 'P', NULL, NULL, NULL)");
  const auto table3_later = addOrder("('table3b', 'TD', 'P', NULL, 3, NULL)");
  // The one open sale is the table-3 order's: the order on tab 12 (at table 3 too) is not made
  // active by it, a later order at the same table is.
  ASSERT_TRUE(db().Exec("INSERT INTO movimento (CODPEDIDOIFOOD, ABERTO) VALUES ('table3', 'S')"));
  ASSERT_TRUE(db().Exec("INSERT INTO produtos (CODPERS, NOME, DEL) VALUES (10, 'Pizza', 'N')"));
  // A 'P' line counts as uncoded when its code is NULL or, like 99, matches no product. A code of
  // 0 doesn't count, nor does the NULL on the 'X' line, so tab12 stays false.
  ASSERT_TRUE(db().Exec(fmt::format(
      "INSERT INTO ifooddetmovimento (CODMOV, NOME, TIPO, CODCARDAPIO, CODPAI) VALUES "
      "({0}, 'ok', 'P', 10, 0), ({0}, 'zero', 'P', 0, 0), ({0}, 'top x', 'X', NULL, 0), "
      "({1}, 'sem codigo', 'P', NULL, 0), ({2}, 'codigo morto', 'P', 99, 0)",
      tab12, other_tab, table3)));

  struct Case {
    std::int64_t cod;
    bool sem_codigo, mesa_ativa;
  } cases[] = {{tab12, false, false},
               {other_tab, true, false},
               {table3, true, true},
               {plain, false, false},
               {table3_later, false, true}};
  for (const auto& c : cases) {
    auto o = repo_->GetByCOD(ctx_, c.cod);
    // Two checks: the read succeeded, and it found a row.
    ASSERT_TRUE(o && *o);
    EXPECT_EQ((*o)->ITENSSEMCODIGO, c.sem_codigo) << (*o)->CODPEDIDO;
    EXPECT_EQ((*o)->MesaAtiva, c.mesa_ativa) << (*o)->CODPEDIDO;
    // Stays false for live orders even though only table3 has a sale; the archive tests below
    // expect true for an order without one.
    EXPECT_FALSE((*o)->SemVendaERP);
  }
}

// The lists work the flags out for the rows they return, whatever filter and limit pick them: an
// order matched by several uncoded lines or open sales is listed once, rows cut by the limit or the
// filter lend nothing to the listed ones, and the archive compares placing times.
TEST_F(OrderQueriesTest, ListsCarryTheFlagsOfExactlyTheListedRows) {
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifoodmovimento (COD, CODPEDIDO, PLATAFORMA, STATUS, MESA, COMANDA, DATAHORAPEDIDO) VALUES "
      "(1, 'first', 'TD', 'P', 5, NULL, '2026-03-01 12:00:00'), (2, 'same table', 'TD', 'A', 5, NULL, NULL), "
      "(3, 'dead code', 'TD', 'I', NULL, 7, NULL), (4, 'coded', 'TD', 'P', NULL, NULL, NULL), "
      "(5, 'tab', 'TD', 'C', NULL, 9, NULL)"));
  // The product is stored twice on purpose: a plain join on the code would repeat the orders that
  // use it.
  ASSERT_TRUE(db().Exec("INSERT INTO produtos (CODPERS, NOME, DEL) VALUES (10, 'Pizza', 'N'), (10, 'Pizza', 'N')"));
  // Order 1 has two uncoded lines beside a coded one, order 3 a code without a product. Order 4
  // has only lines that don't count as uncoded: an 'X' line with NULL, a 0 and a known code.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifooddetmovimento (CODMOV, NOME, TIPO, CODCARDAPIO, CODPAI) VALUES "
      "(1, 'a', 'P', NULL, 0), (1, 'b', 'P', NULL, NULL), (1, 'c', 'P', 10, 0), (3, 'd', 'P', 99, 0), "
      "(4, 'e', 'X', NULL, NULL), (4, 'f', 'P', 0, 0), (4, 'g', 'P', 10, 0)"));
  // Two open sales for 'first' make table 5 active for orders 1 and 2 without listing either
  // twice. The closed sale of 'same table' adds nothing.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO movimento (CODPEDIDOIFOOD, ABERTO, DATAHORA) VALUES ('first', 'S', NULL), ('first', 'S', NULL), "
      "('tab', 'S', '2026-03-01 18:00:00'), ('same table', 'N', NULL)"));
  // Against 'first', placed at 12:00 at table 5, 'later' (12:30) is active and 'earlier' (11:00)
  // is not. 'unplaced' has no time to compare, so it is not active. The live order on tab 9 has no
  // placing time; its sale's 18:00 is the only time there to set against 19:00.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifoodmovimentoam (COD, CODPEDIDO, PLATAFORMA, STATUS, MESA, COMANDA, DATAHORAPEDIDO) VALUES "
      "(100, 'later', 'TD', 'F', 5, NULL, '2026-03-01 12:30:00'), "
      "(101, 'earlier', 'TD', 'F', 5, NULL, '2026-03-01 11:00:00'), "
      "(102, 'after tab sale', 'TD', 'F', NULL, 9, '2026-03-01 19:00:00'), "
      "(103, 'unplaced', 'TD', 'F', 5, NULL, NULL)"));
  ASSERT_TRUE(db().Exec("INSERT INTO movimentoam (COD, CODPEDIDOIFOOD) VALUES (1, 'after tab sale')"));
  ASSERT_TRUE(db().Exec("INSERT INTO ifooddetmovimentoam (COD, CODMOV, NOME, CODCARDAPIO) VALUES (1, 101, 'x', NULL)"));

  using Flags = std::tuple<std::string, bool, bool, bool>;  // order id, uncoded lines, table active, no sale
  // Whole rows are compared as tuples, so a repeated order, a wrong position or a wrong flag each
  // fails the same check.
  auto flags = [](const std::vector<domain::IntegrationOrder>& orders) {
    std::vector<Flags> out;
    for (const auto& o : orders) out.emplace_back(o.CODPEDIDO, o.ITENSSEMCODIGO, o.MesaAtiva, o.SemVendaERP);
    return out;
  };
  struct Case {
    const char* name;
    // Held as a function so that each query runs inside the loop, where a failure is reported with
    // the case's name.
    std::function<core::Result<std::vector<domain::IntegrationOrder>>()> list;
    std::vector<Flags> want;
  } cases[] = {
      {"recent",
       [&] { return repo_->ListRecent(ctx_, 0); },
       {{"tab", false, true, false},
        {"coded", false, false, false},
        {"dead code", true, false, false},
        {"same table", false, true, false},
        {"first", true, true, false}}},
      {"recent, limit 2", [&] { return repo_->ListRecent(ctx_, 2); },
       {{"tab", false, true, false}, {"coded", false, false, false}}},
      {"pending", [&] { return repo_->ListByStatus(ctx_, "p", 0); },
       {{"coded", false, false, false}, {"first", true, true, false}}},
      {"approved, limit 1", [&] { return repo_->ListByStatus(ctx_, " a", 1); }, {{"dead code", true, false, false}}},
      {"archive",
       [&] { return repo_->ListArchivedByStatus(ctx_, "F", 0); },
       {{"unplaced", false, false, true},
        {"after tab sale", false, true, false},
        {"earlier", true, false, true},
        {"later", false, true, true}}},
  };
  for (const auto& c : cases) {
    auto got = c.list();
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(flags(*got), c.want) << c.name;
  }
}

TEST_F(OrderQueriesTest, ArchiveReadsSaleFlagAndFallbacks) {
  // The OBS bytes end in E9, which is not valid UTF-8 by itself; the read has to convert them for
  // the "café" check below to hold.
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimentoam (COD, CODPEDIDO, PLATAFORMA, STATUS, JSONPEDIDO, OBS) VALUES "
                        "(500, 'sold', 'TD', 'F', '{\"a\":1}', 0x636166E9), (501, 'unsold', 'TD', 'F', '', NULL), "
                        "(502, 'other', 'TD', 'I', NULL, NULL)"));
  ASSERT_TRUE(db().Exec("INSERT INTO movimentoam (COD, CODPEDIDOIFOOD) VALUES (1, 'sold')"));
  ASSERT_TRUE(db().Exec("INSERT INTO ifooddetmovimentoam (COD, CODMOV, NOME, CODCARDAPIO) VALUES (9, 500, 'x', 0)"));

  // A negative limit cuts nothing either: both "F" rows come back, and 'other' is left out by its
  // status.
  auto list = repo_->ListArchivedByStatus(ctx_, "f", -5);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(ids(*list), (std::vector<std::string>{"unsold", "sold"}));
  EXPECT_TRUE((*list)[0].SemVendaERP);
  EXPECT_FALSE((*list)[1].SemVendaERP);
  EXPECT_EQ((*list)[1].OBS, "café");

  // Order 500 exists only in the archive, so this read, the line listing and the deletion below
  // all have to reach the archive tables.
  auto raw = repo_->GetRawOrderJSONByCOD(ctx_, 500);
  ASSERT_TRUE(raw && *raw);
  EXPECT_EQ((*raw)->RawJSON, "{\"a\":1}");
  auto none = repo_->GetRawOrderJSONByCOD(ctx_, 999);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto lines = repo_->ListOrderLinesByMovCOD(ctx_, 500);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_FALSE(lines->front().CodCardapio);  // 0 is no menu code

  // The deletion hands back the row it removed and takes the order's lines with it: three archived
  // orders become two, and the one line is gone. A second call succeeds with an empty result.
  auto deleted = repo_->DeleteOrderByCOD(ctx_, 500);
  ASSERT_TRUE(deleted && *deleted);
  EXPECT_EQ((*deleted)->CODPEDIDO, "sold");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifoodmovimentoam"), "2");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifooddetmovimentoam"), "0");
  auto gone = repo_->DeleteOrderByCOD(ctx_, 500);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

TEST_F(OrderQueriesTest, ApproveConcludeAndStatusWrites) {
  const auto blank = addOrder("('o1', 'TD', 'P', '   ', NULL, NULL)");
  const auto named = addOrder("('o2', 'TD', 'P', 'caixa9', NULL, NULL)");
  // Gives both rows a failed attempt's traces, so the check below proves that approval resets the
  // counter to 0 and the message to NULL.
  ASSERT_TRUE(db().Exec("UPDATE ifoodmovimento SET NUMTENTATIVAS = 4, MSGETAPA = 'erro'"));
  // A SERVIDOR of spaces counts as unset and becomes caixa1, while caixa9 is kept. Approving the
  // absent 12345 succeeds and adds no row.
  ASSERT_TRUE(repo_->ApproveByCOD(ctx_, blank));
  ASSERT_TRUE(repo_->ApproveByCOD(ctx_, named));
  ASSERT_TRUE(repo_->ApproveByCOD(ctx_, 12345));
  EXPECT_EQ(db().Query("SELECT STATUS, SERVIDOR, NUMTENTATIVAS, MSGETAPA FROM ifoodmovimento ORDER BY COD"),
            (std::vector<testsupport::SqlRow>{{"A", "caixa1", "0", std::nullopt}, {"A", "caixa9", "0", std::nullopt}}));

  // Refused while the approved order still has a server. Once SERVIDOR is NULL it is concluded,
  // even with the status stored as ' a '.
  auto c = repo_->ConcludeOrphanApprovedByCOD(ctx_, named);
  ASSERT_TRUE(c);
  EXPECT_FALSE(*c);
  ASSERT_TRUE(db().Exec(fmt::format("UPDATE ifoodmovimento SET STATUS = ' a ', SERVIDOR = NULL WHERE COD = {}", named)));
  c = repo_->ConcludeOrphanApprovedByCOD(ctx_, named);
  ASSERT_TRUE(c);
  EXPECT_TRUE(*c);

  ASSERT_TRUE(repo_->SetStatusByCOD(ctx_, blank, "C"));
  // Repeating the write changes nothing in the row and must still succeed.
  ASSERT_TRUE(repo_->SetStatusByCOD(ctx_, blank, "C"));
  ASSERT_TRUE(repo_->SetStatusByCODPedido(ctx_, "o2", "T"));
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(STATUS ORDER BY COD) FROM ifoodmovimento"), "C,T");

  // The guarded write keeps a cancellation; the same letter again, or a gone row, is no refusal.
  ASSERT_TRUE(db().Exec(fmt::format("UPDATE ifoodmovimento SET STATUS = ' r' WHERE COD = {}", named)));
  struct Case {
    std::int64_t cod;
    const char* letter;
    bool want;
  };
  for (const auto& c : {Case{blank, "T", true}, Case{blank, "T", true}, Case{named, "F", false}, Case{424242, "F", true}}) {
    auto w = repo_->SetStatusByCODUnlessCancelled(ctx_, c.cod, c.letter);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(*w, c.want) << c.cod << " " << c.letter;
  }
  // The space after the comma belongs to the stored ' r', which the refused write left untouched.
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(STATUS ORDER BY COD) FROM ifoodmovimento"), "T, r");
}

}  // namespace
}  // namespace quintaro::mysql
