// JSON forms of the records the local API serves: member order, omit rules and time text.
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/time.hpp"
#include "domain/integration_order.hpp"
#include "domain/order_rows.hpp"
#include "domain/platform_account.hpp"
#include "domain/remote_order_list_item.hpp"
#include "domain/replay_result.hpp"

namespace quintaro::domain {
namespace {

// Local time is UTC-3 with no daylight saving, as at the restaurants; a POSIX rule needs no zone
// database.
class RecordJSONTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string before setenv runs, since the pointer from getenv may not
    // survive that call. If TZ was not set, the optional stays empty.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    // POSIX counts offsets west of Greenwich as positive, so the 3 means UTC-3. The angle brackets
    // allow a zone name with a sign and digits, and the final 1 overwrites an existing value.
    setenv("TZ", "<-03>3", 1);
    // Makes the C library take up the new TZ before any conversion to local time.
    tzset();
  }
  void TearDown() override {
    // A variable that was absent has to be removed again, because an empty TZ is not the same as
    // none. Later tests in the process would otherwise inherit this zone.
    if (saved_tz_) setenv("TZ", saved_tz_->c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

// Reads the parts as local time, so the result depends on the TZ set by the fixture; call it from
// TEST_F bodies only. ns counts nanoseconds.
TimePoint LocalTime(int y, int mo, int d, int h, int mi, int s, int ns = 0) {
  core::CivilTime c;
  c.year = y; c.month = mo; c.day = d; c.hour = h; c.minute = mi; c.second = s; c.nanosecond = ns;
  return core::FromLocalCivil(c);
}

// Compares the whole text, so a renamed, moved or added member fails here. The two times, mesa and
// comanda are unset and would otherwise stand between desconto and itens_sem_codigo. Whole amounts
// print without a fraction: 50, not 50.0.
TEST_F(RecordJSONTest, IntegrationOrderWithoutOptionalsLeavesTheirKeysOut) {
  IntegrationOrder o;
  o.COD = 7;
  o.CODPEDIDO = "abc-1";
  o.STATUS = "P";
  o.VALOR = 50;
  o.SERVICO = 5.5;
  EXPECT_EQ(core::WriteJSON(ToJSON(o)),
            R"({"cod":7,"cod_pedido":"abc-1","cod_pedido_curto":"","plataforma":"","idconta":"",)"
            R"("status":"P","status_ifood":"","tipo_atendimento":"","tipo_pedido":"","etapa":0,)"
            R"("msg_etapa":"","num_tentativas":0,"servidor":"","cliente":"","ddd":"","fone":"",)"
            R"("endereco":"","num":"","compl":"","bairro":"","cidade":"","uf":"","cep":"",)"
            R"("referencia":"","obs":"","valor":50,"produtos":0,"servico":5.5,"taxas":0,"desconto":0,)"
            R"("itens_sem_codigo":false,"sem_venda_erp":false,"mesa_ativa":false})");
}

TEST_F(RecordJSONTest, IntegrationOrderTimesAreLocalRFC3339WithFractionOnlyWhenSet) {
  IntegrationOrder o;
  o.DATAHORAPEDIDO = LocalTime(2025, 1, 1, 9, 0, 0);
  // 120000000 ns is 0.12 s, and the expected text drops the trailing zeros: 15.12. The time above
  // has no nanoseconds and so shows no fraction.
  o.DATAHORAENTREGA = LocalTime(2025, 1, 1, 10, 30, 15, 120000000);
  o.Mesa = 0;  // present: a table 0 is still a value
  o.Comanda = 12;
  auto j = ToJSON(o);
  EXPECT_EQ(j["datahora_pedido"], "2025-01-01T09:00:00-03:00");
  EXPECT_EQ(j["datahora_entrega"], "2025-01-01T10:30:15.12-03:00");
  EXPECT_EQ(j["mesa"], 0);
  EXPECT_EQ(j["comanda"], 12);

  // Collects the keys in the order they are written, so that positions can be compared. A key that
  // is not found gets the position after the last one.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  auto at = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  EXPECT_LT(at("desconto"), at("datahora_pedido"));
  EXPECT_LT(at("datahora_pedido"), at("datahora_entrega"));
  EXPECT_LT(at("datahora_entrega"), at("mesa"));
  EXPECT_LT(at("mesa"), at("comanda"));
  EXPECT_LT(at("comanda"), at("itens_sem_codigo"));
}

TEST_F(RecordJSONTest, RawOrderJSONRowEmbedsTheDocument) {
  struct Case {
    const char* name;
    std::string raw;
    std::string want_raw_json;
  } cases[] = {
      {"nested and compacted, number and string texts kept",
       "{\n  \"total\": 12.50,\n  \"id\": 12345678901234567890123,\n  \"s\": \"a\\u00e9 b\",\n  \"items\": [ 1, 2 ]\n}\n",
       R"({"total":12.50,"id":12345678901234567890123,"s":"a\u00e9 b","items":[1,2]})"},
      {"empty document", "", "null"},
      {"white space only", " \n\t", "null"},
      {"html-escaped like the rest of the answer", R"({"n":"<b>&</b>"})", R"({"n":"\u003cb\u003e\u0026\u003c/b\u003e"})"},
      {"not JSON is kept as text", "not json {", R"("not json {")"},
  };
  for (const auto& c : cases) {
    RawOrderJSONRow row{3, "ord-1", "TD", c.raw};
    std::string text = RawOrderJSONRowText(row);
    EXPECT_EQ(text, R"({"cod":3,"cod_pedido":"ord-1","plataforma":"TD","raw_json":)" + c.want_raw_json + "}")
        << c.name;
    // Whatever the input was, the row as a whole must still parse, including the case whose
    // document is not JSON and ends up as a string.
    EXPECT_TRUE(core::ParseJSON(text).has_value()) << c.name << ": " << text;
  }
}

// The exact text shows that token, authorization_code and senha are missing while both has_ flags
// are true. Only filling the three fields, as a save does, brings the keys back.
TEST_F(RecordJSONTest, PlatformAccountAsReadCarriesOnlyTheFlags) {
  PlatformAccount read;
  read.Plataforma = "TD";
  read.IDConta = "loja1";
  read.Ativo = true;
  read.HasToken = true;
  read.HasSenha = true;
  read.Login = "user";
  EXPECT_EQ(core::WriteJSON(ToJSON(read)),
            R"({"plataforma":"TD","id_conta":"loja1","nome_loja":"","auth_mode":"","id_loja":"",)"
            R"("client_id":"","client_secret":"","merchants":"","ativo":true,"autoatendimento":false,)"
            R"("has_token":true,"login":"user","has_senha":true})");

  PlatformAccount write = read;
  write.Token = "t";
  write.AuthorizationCode = "c";
  write.Senha = "s";
  auto j = ToJSON(write);
  EXPECT_EQ(j["token"], "t");
  EXPECT_EQ(j["authorization_code"], "c");
  EXPECT_EQ(j["senha"], "s");
}

// The body mixes an explicit empty string, a null flag, an unknown nested member and several
// missing ones; none of these may make the read fail.
TEST(PlatformAccountFromJSON, ReadsASaveRequest) {
  auto body = core::ParseJSON(R"({"id_conta":"loja1","client_secret":"","ativo":true,"senha":"s3",)"
                              R"("has_token":null,"extra":{"x":1}})");
  // Guards the dereference of body on the next line.
  ASSERT_TRUE(body.has_value());
  auto a = PlatformAccountFromJSON(*body);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(a->IDConta, "loja1");
  EXPECT_EQ(a->Senha, "s3");
  EXPECT_TRUE(a->Ativo);
  EXPECT_FALSE(a->AutoAtendimento);  // missing stays false
  EXPECT_EQ(a->Plataforma, "");

  struct Case {
    const char* body;
    const char* member;
  } bad[] = {
      {R"({"ativo":"S"})", "ativo"},
      {R"({"id_loja":12})", "id_loja"},
  };
  // The bodies are well-formed JSON, so a failure can only come from the type of the member: text
  // for a flag, a number for a text.
  for (const auto& c : bad) {
    auto r = PlatformAccountFromJSON(*core::ParseJSON(c.body));
    // Must stop the test, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_NE(r.error().message().find(c.member), std::string::npos) << r.error().message();
  }
  // Both texts parse, so it is the check for an object that refuses them.
  EXPECT_FALSE(PlatformAccountFromJSON(*core::ParseJSON("[1]")).has_value());
  EXPECT_FALSE(PlatformAccountFromJSON(*core::ParseJSON("null")).has_value());
}

// Empty texts and unset optionals lose their keys, but a plain number does not: cod_pai is written
// as 0 in the bare row. In the full row cod_cardapio is also 0 and still appears, because it was
// set.
TEST_F(RecordJSONTest, DetailRowsLeaveOutEmptyAndAbsentMembers) {
  OrderLineRow bare;
  bare.COD = 1;
  bare.Nome = "X-Burger";
  bare.Valor = 25;
  bare.Quant = 1.5;
  EXPECT_EQ(core::WriteJSON(ToJSON(bare)), R"({"cod":1,"nome":"X-Burger","valor":25,"quant":1.5,"cod_pai":0})");

  // Filled by position, so the values follow the declaration order of the members; moving a member
  // in the struct changes what this row means.
  OrderLineRow full{2, "Bacon", 3, 1, "C", "it-9", "sem sal", 1, 0, "BACON"};
  EXPECT_EQ(core::WriteJSON(ToJSON(full)),
            R"({"cod":2,"nome":"Bacon","valor":3,"quant":1,"tipo":"C","id_item_plataforma":"it-9",)"
            R"("obs":"sem sal","cod_pai":1,"cod_cardapio":0,"nome_tavelo":"BACON"})");

  // bandeira is written even when empty, unlike the empty texts of an order line; only the unset
  // cod_pag_tavelo is left out.
  PaymentRow pay{4, "Dinheiro", "CASH", 50, "N", 100, "", std::nullopt};
  EXPECT_EQ(core::WriteJSON(ToJSON(pay)),
            R"({"cod":4,"nome":"Dinheiro","code":"CASH","valor":50,"prepago":"N","troco":100,"bandeira":""})");
  pay.CodPagTavelo = 12;
  EXPECT_EQ(ToJSON(pay)["cod_pag_tavelo"], 12);

  EXPECT_EQ(core::WriteJSON(ToJSON(OrderFeeRow{"SERVICE_FEE", "Taxa de serviço", 1.99})),
            R"({"tipo":"SERVICE_FEE","nome":"Taxa de serviço","valor":1.99})");

  // The third value is the raw document, and neither expected text contains it.
  EXPECT_EQ(core::WriteJSON(ToJSON(RemoteOrderListItem{"ext-1", "", "{\"big\":1}"})), R"({"external_id":"ext-1"})");
  EXPECT_EQ(core::WriteJSON(ToJSON(RemoteOrderListItem{"ext-1", "42", "{}"})),
            R"({"external_id":"ext-1","short_code":"42"})");
}

// A result without steps must give [], so that a reader can loop over it without testing for null.
// The successful result has no error key at all.
TEST_F(RecordJSONTest, ReplayResultKeepsKeyOrderAndNeverWritesNullSteps) {
  EXPECT_EQ(core::WriteJSON(ToJSON(ReplayResult{{}, false, "plataforma não suportada: XX"})),
            R"({"steps":[],"success":false,"error":"plataforma não suportada: XX"})");
  // The first message holds quotes, which come out escaped, and the second an arrow and an
  // accent-free text, which come out as plain UTF-8.
  ReplayResult ok{{{"check_existing", "ok", "STATUS atual=\"\"", 3}, {"apply", "ok", "STATUS X→P, dados gravados", 12}},
                  true,
                  ""};
  EXPECT_EQ(core::WriteJSON(ToJSON(ok)),
            R"({"steps":[{"action":"check_existing","status":"ok","message":"STATUS atual=\"\"","duration_ms":3},)"
            R"({"action":"apply","status":"ok","message":"STATUS X→P, dados gravados","duration_ms":12}],)"
            R"("success":true})");
}

}  // namespace
}  // namespace quintaro::domain
