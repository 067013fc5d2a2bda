/*
 * Runs the replayer against a MySQL database set up by the RepoTest fixture, and checks the order
 * id extraction without one. Most fixture tests replay the same iFood sample document, compare the
 * reported steps with fixed ones, then query the live order table and its detail tables to see
 * that the stored rows agree. One repository object serves as both the replay store and the sales
 * reader, so rows planted by SQL steer both the status check and the guard. Audit entries are read
 * at the end of a test, because reading them closes the shared logger.
 */
#include "app/replayer.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/mysql/audit_repo.hpp"
#include "adapters/mysql/integration_repo_test_util.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/ifood/parser.hpp"
#include "support/ifood_orders.hpp"

namespace quintaro::app {
namespace {

using domain::ReplayResult;
using domain::ReplayStep;

// Steps without their durations, which only the info and guard steps fix (at 0).
struct Step {
  std::string action, status, message;
  // Memberwise equality lets a test compare a whole step list at once, so a missing, extra or
  // reordered step fails it too.
  bool operator==(const Step&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and prints readable steps on a mismatch
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << "{" << s.action << ", " << s.status << ", " << s.message << "}";
}

// Drops the durations so step lists can be compared exactly, but checks them on the way. A
// measured step only has to be non-negative, while a guard or a note about a found placeholder
// must report 0.
std::vector<Step> Steps(const ReplayResult& r) {
  std::vector<Step> out;
  for (const auto& s : r.Steps) {
    EXPECT_GE(s.DurationMS, 0) << s.Action;
    if (s.Action == "guard" || (s.Action == "placeholder" && s.Message.starts_with("row STATUS=X"))) {
      EXPECT_EQ(s.DurationMS, 0) << s.Action;
    }
    out.push_back({s.Action, s.Status, s.Message});
  }
  return out;
}

// An order without a live row is reported with an empty status, and the step still counts as ok.
const Step kNoRow{"check_existing", "ok", "STATUS atual=\"\""};
const Step kXRow{"check_existing", "ok", "STATUS atual=\"X\""};
const Step kInserted{"placeholder", "ok", "STATUS=X inserido"};
// Shares its action name with kInserted, so Steps tells the two apart by the "row STATUS=X"
// prefix. Changing this wording means changing that check too.
const Step kPlaceholderNote{"placeholder", "ok", "row STATUS=X encontrada, sobrescrevendo o placeholder anterior"};
// These numbers belong to the delivery_benefits document: display id 4821, three items, two
// payments. The row counts and audit texts below repeat them, so another document needs all of
// them updated.
const Step kParsed{"parse", "ok", "display_id=4821, items=3, payments=2"};
const Step kApplied{"apply", "ok", "STATUS X→P, dados gravados"};

// Registers iFood alone, which leaves every other platform code unsupported by default. Tests that
// need more platforms add entries to their own table.
ParserTable IFoodOnly() {
  return {{"IF", [](std::string_view, std::string_view raw) { return ifood::ParseIFoodOrder(raw); }}};
}

class ReplayerTest : public mysql::RepoTest {
 protected:
  void SetUp() override {
    mysql::RepoTest::SetUp();
    // Returning from the base SetUp does not stop this one, so a skipped or failed base set-up has
    // to be tested before its pool and repository are used.
    if (IsSkipped() || HasFatalFailure()) return;
    audit_ = mysql::NewAuditRepo(pool_);
    replayer_ = NewReplayer(repo_, repo_, audit_, IFoodOnly());
    doc_ = testsupport::ReadIFoodFixture("delivery_benefits");
  }
  void TearDown() override {
    // The logger is still null when SetUp returned early. Otherwise it is closed before the base
    // class tears its own state down.
    if (audit_) audit_->Close();
    mysql::RepoTest::TearDown();
  }

  // STATUS of each live row of the order, in row order.
  std::vector<std::string> LiveStatuses(const std::string& order) {
    std::vector<std::string> out;
    // The order id goes into the SQL text unescaped, so test ids must not contain a quote. A NULL
    // status becomes the text "NULL", which keeps it distinct from an empty one.
    for (const auto& row : db().Query("SELECT STATUS FROM ifoodmovimento WHERE CODPEDIDO = '" + order + "' ORDER BY COD")) {
      out.push_back(row[0].value_or("NULL"));
    }
    return out;
  }
  std::string Count(const std::string& table, const std::string& order) {
    // Detail rows are reached through the live order row, so an order without one counts "0"
    // whatever the detail table holds. The count comes back as text.
    return scalar("SELECT COUNT(*) FROM " + table + " t JOIN ifoodmovimento m ON m.COD = t.CODMOV WHERE m.CODPEDIDO = '" +
                  order + "'");
  }
  // Audit rows of the order as "ACAO DIRECAO STATUS_DE>STATUS_PARA INFO", once the writer drained.
  std::vector<std::string> AuditRows(const std::string& order) {
    // Closing ends logging for the whole fixture, so no replay that should be audited may follow.
    // Close runs again on a second call here and in TearDown, and must tolerate that.
    audit_->Close();
    std::vector<std::string> out;
    for (const auto& r : db().Query("SELECT ACAO, DIRECAO, IFNULL(STATUS_DE,''), IFNULL(STATUS_PARA,''), "
                                    "CAST(INFO AS CHAR), PLATAFORMA FROM ifoodlogs WHERE CODPEDIDO = '" +
                                    order + "' ORDER BY COD")) {
      // The platform is selected last but printed before INFO, giving for example "replay INT X>P
      // IF manual replay: items=3, payments=2".
      out.push_back(r[0].value_or("") + " " + r[1].value_or("") + " " + r[2].value_or("") + ">" + r[3].value_or("") +
                    " " + r[5].value_or("") + " " + r[4].value_or(""));
    }
    return out;
  }

  std::shared_ptr<mysql::AuditRepo> audit_;
  std::shared_ptr<Replayer> replayer_;
  std::string doc_;
};

TEST_F(ReplayerTest, NewOrderGoesFromNoRowToPending) {
  // The padded, lower-case platform and the padded order id must be normalised first: the queries
  // below look for "ord-1" and expect "IF".
  auto r = replayer_->Replay(ctx_, " if ", " ord-1 ", doc_);
  EXPECT_TRUE(r.Success) << r.Error;
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(Steps(r), (std::vector<Step>{kNoRow, kInserted, kParsed, kApplied}));
  EXPECT_EQ(LiveStatuses("ord-1"), std::vector<std::string>{"P"});
  // With no earlier row to take them from, the account is "default" and the event id is "replay".
  // CONCAT returns NULL if one argument is NULL, hence the IFNULL around the account.
  EXPECT_EQ(scalar("SELECT CONCAT(PLATAFORMA, '|', IFNULL(IDCONTA, 'NULL'), '|', IDEVENTOPLATAFORMA, '|', "
                   "CODPEDIDOCURTO) FROM ifoodmovimento WHERE CODPEDIDO = 'ord-1'"),
            "IF|default|replay|4821");
  // LENGTH counts bytes, as size() does, so accented characters do not upset this check that the
  // document was stored at full length.
  EXPECT_EQ(scalar("SELECT LENGTH(JSONPEDIDO) FROM ifoodmovimento WHERE CODPEDIDO = 'ord-1'"), std::to_string(doc_.size()));
  EXPECT_EQ(Count("ifooddetmovimento", "ord-1"), "3");
  EXPECT_EQ(Count("ifoodpagamentos", "ord-1"), "2");
  EXPECT_EQ(AuditRows("ord-1"), std::vector<std::string>{"replay INT X>P IF manual replay: items=3, payments=2"});
}

TEST_F(ReplayerTest, PlaceholderIsTakenUpWithoutASecondRow) {
  ASSERT_TRUE(repo_->IFoodInsertPlaceholder(ctx_, "default", "ord-2", "evt-1"));
  // A lower-case, padded status must still count as the placeholder, while the check_existing step
  // reports it exactly as stored.
  ASSERT_TRUE(db().Exec("UPDATE ifoodmovimento SET STATUS = 'x ' WHERE CODPEDIDO = 'ord-2'"));
  auto r = replayer_->Replay(ctx_, "IF", "ord-2", doc_);
  EXPECT_TRUE(r.Success) << r.Error;
  EXPECT_EQ(Steps(r), (std::vector<Step>{{"check_existing", "ok", "STATUS atual=\"x \""}, kPlaceholderNote, kParsed,
                                         kApplied}));
  EXPECT_EQ(LiveStatuses("ord-2"), std::vector<std::string>{"P"});
  EXPECT_EQ(Count("ifooddetmovimento", "ord-2"), "3");
}

TEST_F(ReplayerTest, OrdersPastThePlaceholderAreRefused) {
  // Besides the ordinary letters, "p " covers case and padding, and "Q" shows that an unfamiliar
  // status is refused too: only X lets a replay continue.
  for (std::string status : {"P", "A", "I", "C", "T", "V", "F", "R", "p ", "Q"}) {
    const std::string order = "ord-" + status;
    ASSERT_TRUE(repo_->IFoodInsertPlaceholder(ctx_, "default", order, "evt"));
    ASSERT_TRUE(db().Exec("UPDATE ifoodmovimento SET STATUS = '" + status + "' WHERE CODPEDIDO = '" + order + "'"));
    auto r = replayer_->Replay(ctx_, "IF", order, doc_);
    // The refusal names the normalised letter, whereas the first step quotes the stored text. For
    // "p " the step shows "p " and the refusal shows P.
    const std::string letter = core::ToUpper(core::TrimSpace(status));
    const std::string refusal =
        "pedido já existe com STATUS=" + letter + ", importação abortada para não duplicar o movimento";
    EXPECT_FALSE(r.Success) << status;
    EXPECT_EQ(r.Error, refusal) << status;
    EXPECT_EQ(Steps(r), (std::vector<Step>{{"check_existing", "ok", "STATUS atual=\"" + status + "\""},
                                           {"guard", "err", refusal}}))
        << status;
    // A refusal must come before anything is written: the status stays as it was and no item rows
    // appear.
    EXPECT_EQ(LiveStatuses(order), std::vector<std::string>{status}) << status;
    EXPECT_EQ(Count("ifooddetmovimento", order), "0") << status;
  }
  EXPECT_EQ(AuditRows("ord-P"), std::vector<std::string>{});
}

TEST_F(ReplayerTest, MissingInputAndUnsupportedPlatformsRunNoStep) {
  struct Case {
    std::string platform, order, doc, error;
  };
  // Blank input counts as missing, as the order id of two spaces shows. The unsupported-platform
  // message carries the trimmed, upper-case code, so " zz " is reported as ZZ.
  const std::vector<Case> cases{
      {"", "ord", "{}", "plataforma, cod_pedido e json são obrigatórios"},
      {"IF", "  ", "{}", "plataforma, cod_pedido e json são obrigatórios"},
      {"IF", "ord", "", "plataforma, cod_pedido e json são obrigatórios"},
      {" zz ", "ord", "{}", "plataforma não suportada: ZZ"},
      // A known platform whose parser is not registered.
      {"af", "ord", "{}", "plataforma não suportada: AF"},
  };
  for (const auto& c : cases) {
    auto r = replayer_->Replay(ctx_, c.platform, c.order, c.doc);
    EXPECT_FALSE(r.Success) << c.error;
    EXPECT_TRUE(r.Steps.empty()) << c.error;
    EXPECT_EQ(r.Error, c.error);
    // The serialised result keeps an empty steps array instead of leaving it out. The error can be
    // pasted into the expected JSON because none of these messages needs escaping.
    EXPECT_EQ(core::WriteJSON(domain::ToJSON(r)), R"({"steps":[],"success":false,"error":")" + c.error + R"("})");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifoodmovimento"), "0");
}

TEST_F(ReplayerTest, ParseFailureLeavesAPlaceholderTheNextReplayTakesUp) {
  // The placeholder is inserted before parsing, so a document that cannot be parsed still leaves
  // an X row behind.
  auto bad = replayer_->Replay(ctx_, "IF", "ord-3", R"({"items":"pizza"})");
  const std::string parse_error = "parse order: json: cannot unmarshal string into member \"items\" of type array";
  EXPECT_FALSE(bad.Success);
  EXPECT_EQ(bad.Error, parse_error);
  EXPECT_EQ(Steps(bad), (std::vector<Step>{kNoRow, kInserted, {"parse", "err", parse_error}}));
  EXPECT_EQ(LiveStatuses("ord-3"), std::vector<std::string>{"X"});

  auto good = replayer_->Replay(ctx_, "IF", "ord-3", doc_);
  EXPECT_TRUE(good.Success) << good.Error;
  EXPECT_EQ(Steps(good), (std::vector<Step>{kXRow, kPlaceholderNote, kParsed, kApplied}));
  EXPECT_EQ(LiveStatuses("ord-3"), std::vector<std::string>{"P"});
  // Only the import writes an audit entry.
  EXPECT_EQ(AuditRows("ord-3"), std::vector<std::string>{"replay INT X>P IF manual replay: items=3, payments=2"});
}

// An order without its live row that the archive or an ERP sale holds is not imported again.
TEST_F(ReplayerTest, ArchivedOrSoldOrderIsNotReplayed) {
  // The three orders separate the two guards: arch-sold is archived and has a sale, arch-unsold is
  // only archived, and sold-only has a sale but no integration row at all.
  for (const char* order : {"arch-sold", "arch-unsold"}) {
    ASSERT_TRUE(db().Exec(std::string("INSERT INTO ifoodmovimentoam (COD, CODPEDIDO, PLATAFORMA, STATUS) VALUES (") +
                          (order == std::string("arch-sold") ? "900" : "901") + ", '" + order + "', 'IF', 'F')"));
  }
  ASSERT_TRUE(db().Exec("INSERT INTO movimentoam (COD, CODPEDIDOIFOOD, STATUS) VALUES (77, 'arch-sold', 'F')"));
  ASSERT_TRUE(db().Exec("INSERT INTO movimento (COD, CODPEDIDOIFOOD, STATUS) VALUES (78, 'sold-only', 'F')"));
  const std::string sold_refusal = "pedido já tem venda no Tavelo, importação abortada para não duplicar o movimento";
  const std::string archived_refusal =
      "pedido já importado: pedido já arquivado na integração, importação abortada para não duplicar o movimento";
  // The sale refusal takes precedence, so arch-sold gets that message although the archive holds
  // it too.
  for (const auto& [order, refusal] : std::vector<std::pair<std::string, std::string>>{
           {"arch-sold", sold_refusal}, {"sold-only", sold_refusal}, {"arch-unsold", archived_refusal}}) {
    auto r = replayer_->Replay(ctx_, "IF", order, doc_);
    EXPECT_FALSE(r.Success) << order;
    EXPECT_EQ(r.Error, refusal) << order;
    EXPECT_EQ(Steps(r), (std::vector<Step>{kNoRow, {"guard", "err", refusal}})) << order;
    EXPECT_EQ(LiveStatuses(order), std::vector<std::string>{}) << order;
  }
}

// The other families go through their own store operations: the account lookup, no placeholder
// note and a shorter message for the four platforms with their own API.
TEST_F(ReplayerTest, OtherFamiliesUseTheirOwnStoreOperations) {
  ParserTable table = IFoodOnly();
  // Both platforms borrow the iFood parser, since this test is about the store operations chosen
  // per platform and not about parsing.
  auto any = [](std::string_view, std::string_view raw) { return ifood::ParseIFoodOrder(raw); };
  table["AF"] = any;
  table["TD"] = any;
  auto replayer = NewReplayer(repo_, repo_, audit_, table);

  ASSERT_TRUE(repo_->AFInsertPlaceholder(ctx_, "loja-2", "af-1", "evt"));
  auto af = replayer->Replay(ctx_, "AF", "af-1", doc_);
  EXPECT_TRUE(af.Success) << af.Error;
  EXPECT_EQ(Steps(af), (std::vector<Step>{kXRow, kParsed, {"apply", "ok", "STATUS X→P"}}));
  // Replay receives no account, so "loja-2" here shows that the one on the placeholder row
  // survived the import.
  EXPECT_EQ(scalar("SELECT CONCAT(STATUS, '|', IDCONTA) FROM ifoodmovimento WHERE CODPEDIDO = 'af-1'"), "P|loja-2");

  // TD has no row yet and takes the same steps as iFood, including the longer apply message, in
  // contrast to AF above.
  auto td = replayer->Replay(ctx_, "td", "td-1", doc_);
  EXPECT_TRUE(td.Success) << td.Error;
  EXPECT_EQ(Steps(td), (std::vector<Step>{kNoRow, kInserted, kParsed, kApplied}));
  EXPECT_EQ(scalar("SELECT CONCAT(STATUS, '|', PLATAFORMA) FROM ifoodmovimento WHERE CODPEDIDO = 'td-1'"), "P|TD");

  EXPECT_EQ(AuditRows("af-1"), std::vector<std::string>{"replay INT X>P AF manual replay"});
  EXPECT_EQ(AuditRows("td-1"), std::vector<std::string>{"replay INT X>P TD manual replay: items=3, payments=2"});
}

TEST_F(ReplayerTest, ConcurrentReplaysOfOneOrderImportItOnce) {
  for (int round = 0; round < 5; ++round) {
    const std::string order = "race-" + std::to_string(round);
    std::vector<ReplayResult> results(4);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector that is sized beforehand and never
    // grows, so the results need no lock and are read after the joins.
    for (auto& r : results) threads.emplace_back([&] { r = replayer_->Replay(ctx_, "IF", order, doc_); });
    for (auto& t : threads) t.join();
    int ok = 0;
    for (const auto& r : results) ok += r.Success ? 1 : 0;
    // The first replay to hold the order's lock imports it, and the others then find status P and
    // are refused. Without that, the counts below could reach 12 items and 8 payments instead of 3
    // and 2.
    EXPECT_EQ(ok, 1) << order;
    EXPECT_EQ(LiveStatuses(order), std::vector<std::string>{"P"}) << order;
    EXPECT_EQ(Count("ifooddetmovimento", order), "3") << order;
    EXPECT_EQ(Count("ifoodpagamentos", order), "2") << order;
  }
}

TEST_F(ReplayerTest, ManualImport) {
  // aiqfome's parser stands in as one that takes any object, so the order id rules can be seen end to
  // end; iFood's own parser reads "id" as text.
  ParserTable table = IFoodOnly();
  const std::string fixture = doc_;
  // The parser ignores the document it is given and parses the captured sample instead, so a bare
  // {"id":...} object still yields an order that can be imported.
  table["AF"] = [fixture](std::string_view, std::string_view) { return ifood::ParseIFoodOrder(fixture); };
  auto replayer = NewReplayer(repo_, repo_, audit_, table);

  struct Case {
    std::string name, platform, doc, order_id, error;  // an empty error: imported
  };
  const std::string no_id = "não foi possível identificar o código do pedido no JSON";
  // Only the first item's quantity changes, to a value that is valid JSON and a valid double. The
  // refusal must therefore come from the range check, which names the item.
  auto big = core::Json::parse(doc_);
  big["items"][0]["quantity"] = 1e300;
  const std::string huge = big.dump();
  // The cases share one database and run in order: "imported twice" depends on the iFood import
  // before it. The XX case with broken JSON shows that the document is checked before the
  // platform.
  const std::vector<Case> cases{
      {"not JSON", "IF", "{pedido", "", "o conteúdo colado não é um JSON válido"},
      {"not JSON before the platform", "XX", "[1,", "", "o conteúdo colado não é um JSON válido"},
      {"unknown platform", " xx ", "{}", "", "plataforma não suportada: XX"},
      {"empty platform", "", "{}", "", "plataforma não suportada: "},
      {"known platform without a parser", "DD", "{}", "", "plataforma não suportada: DD"},
      {"empty object", "if", "{}", "",
       "o JSON não tem itens ou valor de pedido reconhecíveis para a plataforma IF. Confira se a plataforma "
       "selecionada está correta"},
      {"an array", "IF", "[]", "",
       "o JSON não é um pedido válido da plataforma IF (parse order: json: cannot unmarshal array into an order of "
       "type object). Confira se a plataforma selecionada está correta"},
      {"id true", "AF", R"({"id":true})", "", no_id},
      {"id null", "AF", R"({"id":null})", "", no_id},
      {"id empty", "AF", R"({"id":""})", "", no_id},
      {"data.id", "AF", R"({"data":{"id":987},"id":"other"})", "987", ""},
      {"id beyond 2^53", "AF", R"({"id":9007199254740993})", "9007199254740992", ""},
      {"iFood text id", "IF", doc_, "9b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8", ""},
      {"quantity the ERP cannot hold", "IF", huge, "",
       "o JSON não é um pedido válido da plataforma IF (valor fora do intervalo aceito pelo ERP: quantidade do item 1 "
       "(Pizza Grande Margherita) = 1e+300). Confira se a plataforma selecionada está correta"},
      // Refused by the replay: the order id still comes back.
      {"imported twice", "IF", doc_, "9b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8",
       "pedido já existe com STATUS=P, importação abortada para não duplicar o movimento"},
  };
  for (const auto& c : cases) {
    auto got = replayer->ImportManual(ctx_, c.platform, c.doc);
    EXPECT_EQ(got.OrderID, c.order_id) << c.name;
    EXPECT_EQ(got.Result.Error, c.error) << c.name;
    EXPECT_EQ(got.Result.Success, c.error.empty()) << c.name;
    // Without an order id nothing reached the replay, so no step may be reported.
    if (c.order_id.empty()) {
      EXPECT_TRUE(got.Result.Steps.empty()) << c.name;
    }
    if (!c.order_id.empty() && c.error.empty()) {
      EXPECT_EQ(LiveStatuses(c.order_id), std::vector<std::string>{"P"}) << c.name;
    }
  }
  // Just three cases import: 987, 9007199254740992 and the iFood sample. The refused ones must not
  // leave even a placeholder behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifoodmovimento"), "3");
}

TEST(ExtractOrderID, ByPlatform) {
  struct Case {
    std::string code, doc, want;
  };
  // An unusable nested id, whether empty, null or under a non-object, falls through to the next
  // place, and other platforms ignore the nested ones. 9007199254740993 comes back ending in 992
  // because a double cannot hold odd integers just above 2^53. Invalid JSON and a top-level array
  // give an empty id.
  const std::vector<Case> cases{
      {"AF", R"({"data":{"id":987},"id":"top"})", "987"},
      {"AF", R"({"data":{"id":""},"id":"top"})", "top"},
      {"AF", R"({"data":[1],"id":"top"})", "top"},
      {"AA", R"({"info":{"_id":"  abc123  "},"_id":"x","id":"y"})", "abc123"},
      {"AA", R"({"_id":"x","id":"y"})", "x"},
      {"AA", R"({"info":{"_id":null},"id":"y"})", "y"},
      {"AA", R"({"id":"y"})", "y"},
      {"IF", R"({"data":{"id":987},"info":{"_id":"a"},"_id":"b","id":" c "})", "c"},
      {"DD", R"({"data":{"id":987}})", ""},
      {"TD", R"({"id":12345})", "12345"},
      {"IF", R"({"id":12.5})", "12.5"},
      {"IF", R"({"id":1e21})", "1000000000000000000000"},
      {"IF", R"({"id":9007199254740993})", "9007199254740992"},
      {"IF", R"({"id":-7})", "-7"},
      {"IF", R"({"id":true})", ""},
      {"IF", R"({"id":null})", ""},
      {"IF", R"({"id":[1]})", ""},
      {"IF", R"([{"id":1}])", ""},
      {"IF", "nope", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractOrderID(c.code, c.doc), c.want) << c.code << " " << c.doc;
}

}  // namespace
}  // namespace quintaro::app
