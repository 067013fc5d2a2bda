/*
 * Pins down the parser by comparing its results with orders written out by hand and by checking
 * chosen fields of small variations. Builder functions return the expected order for a fixture,
 * with sums spelled out where the amounts are derived. The fixture test compares whole orders,
 * while the edge cases change a fixture by a merge patch, parse it under a platform code and check
 * what moved. Running one fixture under two codes shows what a platform switch or adapter
 * contributes. Further tests cover refused documents, nesting depth, the log line, the operator's
 * fee list and the helper functions behind the header.
 */
#include "platform/opendelivery/parser.hpp"

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/time.hpp"
#include "platform/opendelivery/fixtures_test_util.hpp"
#include "platform/opendelivery/internal.hpp"
#include "support/captured_log_writer.hpp"
#include "support/parsed_orders.hpp"

namespace quintaro::opendelivery {
namespace {

using domain::IFoodPayment;
using domain::OpenDeliveryOrderPatch;
using domain::ParsedOrder;
using domain::VovAzuvivizOrderLine;
using testsupport::ExpectOrder;
using testsupport::Line;
using testsupport::Pay;
using testsupport::Voucher;

// Expected times are UTC, so a document's own offset must already be applied: 18:42:07-03:00 is
// written here as 21:42:07. Milliseconds are scaled to the nanoseconds CivilTime holds, 123
// becoming 123000000.
domain::TimePoint UTC(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  core::CivilTime c;
  c.year = y;
  c.month = mo;
  c.day = d;
  c.hour = h;
  c.minute = mi;
  c.second = s;
  c.nanosecond = ms * 1000000;
  return core::FromCivil(c);
}

// Sets the four texts every expected order states; whatever a builder does not set afterwards
// keeps the default of the patch, which makes an unmentioned field part of the expectation.
OpenDeliveryOrderPatch Header(std::string display_id, std::string tipo_pedido, std::string entregar,
                              std::string atendimento) {
  OpenDeliveryOrderPatch h;
  h.DisplayID = std::move(display_id);
  h.TipoPedido = std::move(tipo_pedido);
  h.Entregar = std::move(entregar);
  h.TipoAtendimento = std::move(atendimento);
  return h;
}

// Six neighbouring parameters share one type, so swapped arguments still compile; the order is
// street, number, district, city, state, postal code. Complement and reference are set by the
// caller.
void Address(OpenDeliveryOrderPatch& h, std::string street, std::string num, std::string bairro, std::string cidade,
             std::string uf, std::string cep) {
  h.Endereco = std::move(street);
  h.Num = std::move(num);
  h.Bairro = std::move(bairro);
  h.Cidade = std::move(cidade);
  h.UF = std::move(uf);
  h.CEP = std::move(cep);
}

// The fees are 5 + 1.5 + 2 = 8.5 and the total is 73 + 8.5 = 81.5, the amount paid. Taxas repeats
// the 1.5 already inside Servico and must not be added again. The minimum fee of 2 also shows up
// as the prefix of the note.
ParsedOrder DeliveryFeesOrder() {
  ParsedOrder o;
  // The assignment yields a reference to the member, so h edits the order itself and not a copy;
  // the same form is used in the other builders.
  auto& h = o.Header = Header("1042", "ENTREGAR", "S", "E");
  h.Cliente = "Mariana Souza";
  h.NDOC = "12345678909";
  h.CodCliPlataforma = "cust-77";
  h.DDD = "11";
  h.Fone = "987654321";
  h.Observacao = "TAXA MINIMA 2,00 - Tocar o interfone";
  Address(h, "Rua das Acácias", "250", "Jardim Paulista", "São Paulo", "SP", "01415-001");
  h.Compl = "Apto 52";
  h.Referencia = "Portão azul";
  h.Servico = 5.0 + 1.5 + 2.0;  // every positive fee
  h.Taxas = 1.5;                // neither delivery nor minimum
  h.Produtos = 73;
  h.Valor = h.Servico + 73;
  h.CreatedAt = UTC(2026, 3, 14, 21, 42, 7);
  h.LastEvent = "CONFIRMED";
  // The number after the type letter is the parent's index in this same list, -1 for an item:
  // "op-1-1" points at index 1, the crust. Options are C directly under an item and D below that.
  // The two items give 60 + 13 = 73, so the option's 8 is not added on top.
  o.Lines = {Line("Pizza Grande Calabresa", 60, 1, "it-1", 1050, "P", -1, "sem cebola", 2),
             Line("Borda de catupiry", 8, 1, "op-1", 2001, "C", 0),
             Line("Extra cremosa", 0, 1, "op-1-1", std::nullopt, "D", 1),
             Line("Refrigerante Lata 350ml", 13, 2, "it-2", 3002, "P", -1)};
  o.Payments = {Pay("Credito", "CREDIT", 81.5, "N", 0, "Visa")};
  return o;
}

// Servico is 6.99 and the total 31.99, met by payments of 20 and 11.99. The state is cut to two
// characters, not two bytes: "Sã" takes three bytes in UTF-8, and a byte cut would split the ã.
ParsedOrder KeyedFeesOrder() {
  ParsedOrder o;
  auto& h = o.Header = Header("2001", "ENTREGAR", "S", "E");
  h.Cliente = "Ana Costa";
  h.CodCliPlataforma = "0800 705 0400";  // no customer id: the phone number
  h.DDD = "80";                          // the leading 0 dropped leaves ten digits
  h.Fone = "07050400";
  Address(h, "Rua Augusta", "900", "Consolação", "São Paulo", "Sã", "01304001");
  h.Servico = 6 + 0.99;  // the keyed entries, in key order
  h.Taxas = 0.99;
  h.Produtos = 25;
  h.Valor = h.Servico + 25;
  h.CreatedAt = UTC(2026, 3, 14, 12, 0, 0);
  h.LogisticaParceira = true;
  o.Lines = {Line("Marmita executiva", 25, 1, "k-1", 400, "P", -1)};
  o.Payments = {Pay("PIXONL", "PIXONL", 20, "S"), Pay("CREDITOFFVISA", "CREDITOFFVISA", 11.99, "S", 0, "Visa")};
  return o;
}

// The products figure equals item plus option here, 46.03 + 4 = 50.03, while in the pizza order it
// equals the items alone. It follows the document's total and not the lines, so it cannot be
// checked by one rule for summing them.
ParsedOrder ScheduledTakeoutOrder() {
  ParsedOrder o;
  auto& h = o.Header = Header("3310", "RETIRAR", "N", "A");
  h.Produtos = 50.03;
  h.Valor = 50.03;
  h.CreatedAt = UTC(2026, 3, 15, 13, 5, 33, 123);
  h.DataHoraEntrega = UTC(2026, 3, 15, 22, 30, 0);  // the start: the end does not read
  h.Agendado = true;
  o.Lines = {Line("Picanha fatiada", 46.03, 0.512, "w-1", std::nullopt, "K", -1),
             Line("Farofa", 4, 1, "w-1-a", 42, "C", 0)};
  o.Payments = {Pay("CASHOFF", "CASHOFF", 50.03, "N", 100)};
  return o;
}

// Tab "12" is a number and the platform links, so it fills Comanda, gives service kind C and
// leaves no trace in the note. The same fixture under TD, which does not link, puts "COMANDA 12"
// in the note.
ParsedOrder IndoorTabOrder() {
  ParsedOrder o;
  auto& h = o.Header = Header("0032", "LOCAL", "N", "C");  // linked: plain LOCAL even at a totem
  h.Cliente = "Rafael Lima";
  h.CodCliPlataforma = "mcai-0032";
  h.Comanda = "12";
  h.Produtos = 38;
  h.Valor = 38;
  h.CreatedAt = UTC(2026, 3, 14, 23, 15, 0);
  o.Lines = {Line("Parmegiana de frango", 38, 1, "i-1", 1201, "P", -1, "bem passado")};
  o.Payments = {Pay("Debito", "DEBIT", 38, "N", 0, "ELO")};
  return o;
}

// Since the place cannot link, Mesa stays empty and the staff find the place in the note, ahead of
// the customer's text. The label is shown when there is one; without it the note reads "MESA A7",
// as an edge case below checks.
ParsedOrder IndoorPlaceOrder() {
  ParsedOrder o;
  auto& h = o.Header = Header("0033", "LOCAL", "N", "E");  // "A7" does not link
  h.Observacao = "Varanda A7 - Trazer talheres";
  h.Produtos = 28.5;
  h.Valor = 28.5;
  h.CreatedAt = UTC(2026, 3, 14, 23, 30, 0);
  // The value of a line covers its whole quantity: 28.5 is for the three glasses together and
  // equals Produtos, so multiplying it by 3 would be wrong.
  o.Lines = {Line("Chopp 300ml", 28.5, 3, "i-2", 880, "P", -1)};
  o.Payments = {Pay("PIX", "PIX", 28.5, "N")};
  return o;
}

// The discount of 6 splits into 3 from the merchant, 2 from the marketplace and 1 from the chain.
// The last two become vouchers after the real payment, and the sums still meet: 28.5 + 2 + 1 =
// 31.5 = 34.5 - 3. Counting the whole 6 as discount as well would take the sponsored part off
// twice.
ParsedOrder KeetaOrder() {
  ParsedOrder o;
  auto& h = o.Header = Header("KT-5512", "ENTREGAR", "S", "E");
  h.Cliente = "Maria S";
  h.CodCliPlataforma = "kc-1";
  h.Observacao = "CODIGO DE COLETA 7315 - Sem cebola";
  Address(h, "", "12", "Centro", "São Paulo", "SP", "01001000");
  h.Servico = 7;
  h.Produtos = 27.5;
  h.Desconto = 3;  // the merchant's part only
  h.Valor = 34.5;
  h.CreatedAt = UTC(2026, 3, 16, 15, 10, 0);
  h.LogisticaParceira = true;
  // The option's 7.5 is 3 times the 2.5 the document states; parsed under a code without the
  // adapter, the same line keeps 2.5.
  o.Lines = {Line("Burger da casa", 27.5, 1, "kt-1", 501, "P", -1, "bem passado"),
             Line("Bacon extra", 7.5, 3, "kt-1-a", 502, "C", 0)};
  o.Payments = {Pay("Keeta", "OTHER", 28.5, "S"), Voucher("VOUCHER_MARKETPLACE", 2), Voucher("VOUCHER_CHAIN", 1)};
  return o;
}

// The card details go on the credit payment alone, and the debit payment leaves them at their
// defaults, so details of one method must not spill into the next. TipoCartao is 1 for the credit
// card and 2 for the debit card.
ParsedOrder MeuPedidoCardOrder() {
  ParsedOrder o;
  auto& h = o.Header = Header("9001", "RETIRAR-TOTEM", "N", "E");
  h.Produtos = 30;
  h.Valor = 30;
  h.CreatedAt = UTC(2026, 3, 16, 9, 0, 0);
  o.Lines = {Line("Açaí 500ml", 26, 1, "mp-1", 880, "P", -1), Line("Água mineral", 4, 1, "mp-2", 301, "P", -1)};
  IFoodPayment credit = Pay("Credito", "CREDIT", 26, "N", 0, "02");
  credit.TipoCartao = 1;
  credit.NSU = "000123";
  credit.CodAutorizacao = "A1B2";
  credit.CNPJRede = "01425787000104";
  IFoodPayment debit = Pay("Debito", "DEBIT", 4, "N", 0, "06");
  debit.TipoCartao = 2;
  o.Payments = {credit, debit};
  return o;
}

// The discounts come to 15, and the coupon of 5 already stands among the payments, which leaves
// 10; with 15 here it would count twice.
ParsedOrder Food99Order() {
  ParsedOrder o;
  auto& h = o.Header = Header("7754", "ENTREGAR", "S", "E");
  h.Cliente = "João Pereira";
  h.CodCliPlataforma = "c-99";
  h.DDD = "11";
  h.Fone = "34567890";
  // Holds just 4821, while the note keeps the full "4821 5566" as the customer's text.
  h.Localizador = "4821";
  h.Observacao = "Entregar na portaria. Localizador: 4821 5566";
  Address(h, "Rua Harmonia", "1020", "Vila Madalena", "São Paulo", "SP", "05435-000");
  h.Servico = 5;
  h.Produtos = 55;
  h.Valor = 60;
  h.Desconto = 10;  // discounts 10 + 5, less the coupon paid as a method
  h.CreatedAt = UTC(2026, 3, 15, 16, 0, 0);
  h.LogisticaParceira = true;
  o.Lines = {Line("Combo Sushi 30 peças", 55, 1, "s-1", 5100, "P", -1)};
  o.Payments = {Pay("COUPONONL", "COUPONONL", 5, "S"),
                Pay("CREDITONLMASTERCARD", "CREDITONLMASTERCARD", 40, "S", 0, "MASTERCARD")};
  return o;
}

// The name is expected with bare <, > and & characters, so no escaped form may reach the order.
// The total is 21 + 4 = 25, and the 30 on the payment is the sum the change is reckoned from, not
// the amount due.
ParsedOrder AmoDeliveryOrder() {
  ParsedOrder o;
  auto& h = o.Header = Header("12345", "ENTREGAR", "S", "E");
  h.Cliente = "Paulo <Gaúcho> & Cia";
  h.CodCliPlataforma = "ad-c1";
  Address(h, "Rua dos Andradas", "77", "Centro Histórico", "Porto Alegre", "RS", "90020-004");
  h.Servico = 4;
  h.Produtos = 21;
  h.Valor = 25;
  h.CreatedAt = UTC(2026, 3, 16, 22, 0, 0);
  o.Lines = {Line("Pastel de carne", 21, 2, "ad-1", 77, "P", -1)};
  o.Payments = {Pay("Dinheiro", "CASH", 25, "N", 30)};
  return o;
}

// The common reader refuses a JSON number as street number, as BadDocuments checks, so the value
// has to be text by the time it is read. The expected text keeps the decimal part, "150.0".
ParsedOrder DeliveryInBoxOrder() {
  ParsedOrder o;
  auto& h = o.Header = Header("DI-88", "ENTREGAR", "S", "E");
  h.Cliente = "Lúcia Reis";
  h.CodCliPlataforma = "di-c1";
  Address(h, "Avenida Afonso Pena", "150.0", "Centro", "Belo Horizonte", "MG", "30130-001");
  h.Produtos = 32.9;
  h.Valor = 32.9;
  h.CreatedAt = UTC(2026, 3, 16, 23, 0, 0);
  o.Lines = {Line("Hambúrguer artesanal", 32.9, 1, "di-1", 910, "P", -1)};
  o.Payments = {Pay("PIX", "PIX", 32.9, "S")};
  return o;
}

// An option of whole quantity is folded into its item's value, 30 + 12 = 42, but the half portion
// is not: its 8 comes on top, giving 42 + 8 = 50 for the products. Adding the fee of 22.5 gives
// 72.5, which stays the payment's value although the customer hands over 100.
ParsedOrder MisterCheffOrder() {
  ParsedOrder o;
  auto& h = o.Header = Header("6060", "ENTREGAR", "S", "E");
  h.Cliente = "Carla Dias";
  h.CodCliPlataforma = "mc-c1";
  Address(h, "Avenida Brasil", "1000", "Centro", "Uberlândia", "MG", "38400-000");
  h.Servico = 22.5;
  h.Produtos = 50;
  h.Valor = 72.5;
  h.CreatedAt = UTC(2026, 3, 16, 15, 30, 0);
  o.Lines = {Line("Prato feito", 42, 1, "mc-1", 300, "P", -1),  // 30 + the whole option of 12
             Line("Ovo frito", 12, 1, "mc-1-a", 301, "C", 0),
             Line("Meia porção de fritas", 8, 0.5, "mc-1-b", 302, "C", 0)};
  o.Payments = {Pay("Dinheiro", "CASH", 72.5, "N", 100)};  // the tender moved to the change
  return o;
}

// The products are the two items, 26 + 8 = 34. The option keeps quantity 1 under an item of
// quantity 2, so it must be read per unit of its parent. The absent postal code is an empty text
// and no failure.
ParsedOrder QueroDeliveryOrder() {
  ParsedOrder o;
  auto& h = o.Header = Header("7070", "ENTREGAR", "S", "E");
  h.Cliente = "Bruno Alves";
  h.CodCliPlataforma = "qd-c1";
  Address(h, "Rua XV", "15", "Centro", "Curitiba", "PR", "");
  h.Produtos = 34;
  h.Valor = 34;
  h.CreatedAt = UTC(2026, 3, 17, 0, 0, 0);
  o.Lines = {Line("Açaí 300ml", 26, 2, "qd-1", 700, "P", -1),
             Line("Leite condensado", 3, 1, "qd-1-a", 701, "C", 0),  // stated for both: one per item
             Line("Água", 8, 1, "qd-2", 702, "P", -1)};
  o.Payments = {Pay("Credito", "CREDIT", 34, "S")};
  return o;
}

// In a JSON merge patch, objects merge key by key, null removes a key, and any other value, a list
// included, replaces the old one whole. A patched otherFees list therefore leaves nothing of the
// fixture's fees, while a patched customer.phone keeps the customer's name.
std::string Patched(std::string_view fixture, std::string_view merge_patch) {
  auto doc = core::Json::parse(ReadODFixture(fixture));
  doc.merge_patch(core::Json::parse(merge_patch));
  return doc.dump();
}

TEST(ParseOrder, Fixtures) {
  const std::map<std::string, ParsedOrder> want{
      {"delivery_fees", DeliveryFeesOrder()},     {"keyed_fees", KeyedFeesOrder()},
      {"scheduled_takeout", ScheduledTakeoutOrder()}, {"mcai_indoor_tab", IndoorTabOrder()},
      {"mcai_indoor_place", IndoorPlaceOrder()},  {"keeta", KeetaOrder()},
      {"meupedido_card", MeuPedidoCardOrder()},   {"food99", Food99Order()},
      {"amodelivery", AmoDeliveryOrder()},        {"deliveryinbox", DeliveryInBoxOrder()},
      {"mistercheff", MisterCheffOrder()},        {"querodelivery", QueroDeliveryOrder()},
  };
  // A fixture added without an expected order is reported here as a count that differs, before
  // want.at would throw for its name.
  ASSERT_EQ(want.size(), ODFixtures().size());
  for (const auto& [code, name] : ODFixtures()) {
    auto got = ParseOrder(code, ReadODFixture(name));
    // Must stop the test on a failure, because the next line dereferences the result.
    ASSERT_TRUE(got) << name << ": " << got.error().message();
    ExpectOrder(*got, want.at(name), name);
  }
}

// Each case parses a document (often a fixture changed by a JSON merge patch) and states what must follow.
TEST(ParseOrder, EdgeCases) {
  struct Case {
    std::string name;
    std::string code;
    std::string doc;
    std::function<void(const ParsedOrder&)> check;
  };
  // The sales channel is removed because the fixture's order comes from a totem: unlinked, it
  // would become LOCAL-TOTEM, which indoorSemVinculo does not count.
  const std::string indoor_tab_a12 = Patched("mcai_indoor_tab", R"({"indoor":{"tab":"A12"},"salesChannel":null})");
  const std::vector<Case> cases{
      {"total.otherFees stands in for missing fees", "TD",
       Patched("delivery_fees", R"({"otherFees":null,"total":{"otherFees":{"value":7}}})"),
       [](const ParsedOrder& o) {
         // With no fee list, the 7 from the total counts as service, 73 + 7 = 80, but it has no
         // type, so Taxas stays 0. The minimum fee went with the list, and its note prefix with
         // it.
         EXPECT_EQ(o.Header.Servico, 7);
         EXPECT_EQ(o.Header.Taxas, 0);
         EXPECT_EQ(o.Header.Valor, 80);
         EXPECT_EQ(o.Header.Observacao, "Tocar o interfone");
       }},
      {"fees of 0 and below add nothing", "TD",
       Patched("delivery_fees", R"({"otherFees":[{"type":"SERVICE_FEE","price":{"value":0}},
                                                  {"type":"TIP","price":{"value":-2}},{"type":"TIP"}],
                                    "total":{"otherFees":null}})"),
       [](const ParsedOrder& o) {
         // Prices of 0 and -2 and an entry without a price leave both sums at 0; a negative fee
         // must not lower the total. ParseFees differs here and keeps such rows when they have a
         // price.
         EXPECT_EQ(o.Header.Servico, 0);
         EXPECT_EQ(o.Header.Taxas, 0);
       }},
      {"one fee object", "TD", Patched("delivery_fees", R"({"otherFees":{"type":"service_fee","price":{"value":3}}})"),
       [](const ParsedOrder& o) {
         // A lone object is read like a list of one, and its type is matched without regard to
         // case, so the 3 counts in Servico and in Taxas.
         EXPECT_EQ(o.Header.Servico, 3);
         EXPECT_EQ(o.Header.Taxas, 3);
       }},
      {"a keyed fee table with an unreadable entry gives no fees", "TD",
       Patched("delivery_fees", R"({"otherFees":{"A":{"price":{"value":3}},"B":7},"total":{"otherFees":null}})"),
       [](const ParsedOrder& o) { EXPECT_EQ(o.Header.Servico, 0); }},
      {"sponsorships without the platform switch", "TD", ReadODFixture("keeta"),
       [](const ParsedOrder& o) {
         // Without the switch, the merchant's, marketplace's and chain's parts stay together, 3 +
         // 2 + 1 = 6, and no voucher follows the payment.
         EXPECT_EQ(o.Header.Desconto, 6);
         EXPECT_EQ(o.Payments.size(), 1u);
         EXPECT_EQ(o.Header.Observacao, "Sem cebola~_");  // no adapter, no pick-up code
         EXPECT_EQ(o.Header.Cliente, "Maria S***");
       }},
      {"an unknown code: every switch off, no adapter", "XX", ReadODFixture("keeta"),
       [](const ParsedOrder& o) {
         EXPECT_EQ(o.Header.Desconto, 6);
         EXPECT_EQ(o.Payments[0].Nome, "OTHER");  // an unmapped method names itself
         EXPECT_EQ(o.Payments[0].Code, "OTHER");
         EXPECT_EQ(o.Lines[1].Valor, 2.5);
       }},
      {"a sponsored order without total keeps no discount", "KT", Patched("keeta", R"({"total":null})"),
       [](const ParsedOrder& o) {
         // Discount and products are taken as 0 without a total, yet the vouchers remain: one
         // method plus two sponsors makes three payments.
         EXPECT_EQ(o.Header.Desconto, 0);
         EXPECT_EQ(o.Header.Produtos, 0);
         EXPECT_EQ(o.Payments.size(), 3u);
       }},
      {"sponsors of other names are the marketplace's; none above 0 is no sponsorship", "KT",
       Patched("keeta", R"({"discounts":{"sponsorshipValues":[{"name":" merchant ","amount":{"value":-1}},
                                                              {"name":"","amount":{"value":1}}]}})"),
       [](const ParsedOrder& o) {
         // With no sponsorship left, the order falls back to the plain rule, the whole discount of
         // 6 and the one real payment.
         EXPECT_EQ(o.Header.Desconto, 6);  // -1 + 1 is not above 0
         EXPECT_EQ(o.Payments.size(), 1u);
       }},
      {"a tab that is not a number does not link", "MCAI", indoor_tab_a12,
       [](const ParsedOrder& o) {
         EXPECT_EQ(o.Header.TipoPedido, "LOCAL");
         EXPECT_EQ(o.Header.TipoAtendimento, "E");
         EXPECT_EQ(o.Header.Comanda, "");
         EXPECT_EQ(o.Header.Observacao, "COMANDA A12");
         EXPECT_TRUE(indoorSemVinculo("MCAI", o.Header));
       }},
      {"indoor on a platform that does not link", "TD", ReadODFixture("mcai_indoor_tab"),
       [](const ParsedOrder& o) {
         // A platform that does not link sends even a numeric tab to the note, and the totem then
         // shows in the order type.
         EXPECT_EQ(o.Header.TipoPedido, "LOCAL-TOTEM");
         EXPECT_EQ(o.Header.TipoAtendimento, "E");
         EXPECT_EQ(o.Header.Observacao, "COMANDA 12");
         EXPECT_FALSE(indoorSemVinculo("TD", o.Header));
         EXPECT_FALSE(indoorSemVinculo("MCAI", o.Header));  // a totem order is not counted
       }},
      {"top-level table and tab win over the indoor place", "MCAI",
       Patched("mcai_indoor_tab", R"({"mesa":"5","comanda":"31","salesChannel":null})"),
       [](const ParsedOrder& o) {
         // Table and tab both link, which gives the combined kind CM; the tab is 31 and no longer
         // the fixture's 12.
         EXPECT_EQ(o.Header.Mesa, "5");
         EXPECT_EQ(o.Header.Comanda, "31");
         EXPECT_EQ(o.Header.TipoAtendimento, "CM");
       }},
      {"an unlinked table and tab go into the note", "TD",
       Patched("mcai_indoor_place", R"({"indoor":{"mode":"tab","placeLabel":null,"tab":"x|9"},"salesChannel":"POS"})"),
       [](const ParsedOrder& o) {
         // Just the part after the last pipe is shown, so "x|9" gives 9. The tab comes before the
         // table, and both precede the customer's own text.
         EXPECT_EQ(o.Header.TipoPedido, "LOCAL");
         EXPECT_EQ(o.Header.Observacao, "COMANDA 9 / MESA A7 - Trazer talheres");
       }},
      {"a scheduled indoor order keeps its service kind", "MCAI",
       Patched("mcai_indoor_tab",
               R"({"orderTiming":"SCHEDULED","schedule":{"deliveryDateTimeStart":"2026-03-20T12:00:00.000Z"}})"),
       [](const ParsedOrder& o) {
         // A linked tab decides the kind, so C wins over the A a scheduled order otherwise gets;
         // the schedule itself is still recorded.
         EXPECT_EQ(o.Header.TipoAtendimento, "C");
         EXPECT_TRUE(o.Header.Agendado);
         EXPECT_EQ(o.Header.DataHoraEntrega, UTC(2026, 3, 20, 12, 0, 0));
       }},
      {"a scheduled order without a readable time", "BD",
       Patched("scheduled_takeout", R"({"schedule":{"scheduledDateTimeStart":"2026-03-15 19:30:00"}})"),
       [](const ParsedOrder& o) {
         // The kind follows orderTiming alone, but Agendado also needs a time that reads. This
         // text has a space for the T and no offset, so no delivery time is set.
         EXPECT_EQ(o.Header.TipoAtendimento, "A");
         EXPECT_FALSE(o.Header.Agendado);
         EXPECT_FALSE(o.Header.DataHoraEntrega);
       }},
      {"scheduled is exact", "BD", Patched("scheduled_takeout", R"({"orderTiming":"scheduled"})"),
       [](const ParsedOrder& o) {
         // Lower case is not recognised, so the order counts as immediate although its schedule
         // could be read.
         EXPECT_EQ(o.Header.TipoAtendimento, "E");
         EXPECT_FALSE(o.Header.Agendado);
       }},
      {"an order type of another case is no type", "TD", Patched("delivery_fees", R"({"type":"delivery"})"),
       [](const ParsedOrder& o) {
         // An unrecognised type leaves all three fields empty, with no guess at delivery or
         // takeout, and the parse still succeeds.
         EXPECT_EQ(o.Header.TipoPedido, "");
         EXPECT_EQ(o.Header.Entregar, "");
         EXPECT_EQ(o.Header.TipoAtendimento, "");
       }},
      {"partner logistics only for deliveries", "TD",
       Patched("keyed_fees", R"({"type":"TAKEOUT"})"),
       [](const ParsedOrder& o) { EXPECT_FALSE(o.Header.LogisticaParceira); }},
      {"a phone marked private", "TD", Patched("delivery_fees", R"({"customer":{"phone":{"number":"PRIVACY-9"}}})"),
       [](const ParsedOrder& o) {
         // A private number gets a fixed run of zeros; splitting it as a phone would otherwise
         // leave the stray digit 9.
         EXPECT_EQ(o.Header.DDD, "00");
         EXPECT_EQ(o.Header.Fone, "0000000");
       }},
      {"without customer nothing of the customer is set", "TD",
       Patched("delivery_fees", R"({"customer":null})"),
       [](const ParsedOrder& o) {
         EXPECT_EQ(o.Header.Cliente, "");
         EXPECT_EQ(o.Header.CodCliPlataforma, "");
         EXPECT_EQ(o.Header.DDD, "");
       }},
      {"all three note prefixes", "KT",
       Patched("keeta", R"({"type":"INDOOR","indoor":{"mode":"PLACE","placeLabel":"Deck"},
                            "otherFees":[{"type":"MIN_ORDER_FEE","price":{"value":1234.5}}]})"),
       [](const ParsedOrder& o) {
         // Fixes the order of the prefixes: place, pick-up code, minimum fee, then the customer's
         // text. The amount has a decimal comma, two decimals and no thousands separator, so
         // 1234.5 becomes 1234,50.
         EXPECT_EQ(o.Header.Observacao, "Deck - CODIGO DE COLETA 7315 - TAXA MINIMA 1234,50 - Sem cebola");
       }},
      {"long texts are cut by character", "TD",
       Patched("delivery_fees", R"({"extraInfo":")" + std::string(4001, 'a') + R"(",
                                    "delivery":{"deliveryAddress":{"street":")" + std::string(300, 'x') +
                                    R"(","district":")" + std::string(60, 'd') + R"(","number":"ã1234567890123456789012345678901"}}})"),
       [](const ParsedOrder& o) {
         // The limit applies after the prefix is added: 19 characters of prefix leave room for
         // 3981 of the 4001 letters. The street number is cut to 29 characters, which here take 30
         // bytes because of the ã.
         EXPECT_EQ(o.Header.Observacao.size(), 4000u);
         EXPECT_TRUE(o.Header.Observacao.starts_with("TAXA MINIMA 2,00 - aaa"));
         EXPECT_EQ(o.Header.Endereco.size(), 254u);
         EXPECT_EQ(o.Header.Bairro.size(), 59u);
         EXPECT_EQ(o.Header.Num, "ã1234567890123456789012345678");
       }},
      {"invalid UTF-8 reads as U+FFFD", "TD", "{\"displayId\":\"1\xff\",\"customer\":{\"name\":\"Jo\xc3\"}}",
       [](const ParsedOrder& o) {
         // A stray byte and a sequence broken off at the end of the text each become one
         // replacement character, and the order is kept.
         EXPECT_EQ(o.Header.DisplayID, "1\xef\xbf\xbd");
         EXPECT_EQ(o.Header.Cliente, "Jo\xef\xbf\xbd");
       }},
      {"items under order.items", "TD", R"({"order":{"items":[{"name":"A","quantity":1,"totalPrice":{"value":3}}]}})",
       [](const ParsedOrder& o) {
         ASSERT_EQ(o.Lines.size(), 1u);
         EXPECT_EQ(o.Lines[0].Nome, "A");
       }},
  };
  for (const auto& c : cases) {
    auto got = ParseOrder(c.code, c.doc);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    // Names the case in failures raised inside the check. A failed ASSERT in there leaves the
    // lambda alone, so the later cases still run.
    SCOPED_TRACE(c.name);
    c.check(*got);
  }
}

TEST(ParseOrder, BadDocuments) {
  struct Case {
    std::string name;
    std::string doc;
    std::string error;  // the whole message, or its start when it ends in "*"
  };
  const std::vector<Case> cases{
      {"not JSON", "pedido", "parse order: invalid character 'p' looking for beginning of value"},
      {"empty", "", "parse order: unexpected end of JSON input"},
      {"an array", "[]", "parse order: json: cannot unmarshal array into an order of type object"},
      {"null", "null", "parse order: json: cannot unmarshal null into an order of type object"},
      {"a number display id", R"({"displayId":12})", "parse order: json: cannot unmarshal number into member \"displayId\"*"},
      {"a number address number", R"({"delivery":{"deliveryAddress":{"number":1}}})", "parse order: json: cannot *"},
      {"a text payment value", R"({"payments":{"methods":[{"value":"10"}]}})", "parse order: json: cannot *"},
      {"a change that is no number", R"({"payments":{"methods":[{"changeFor":"muito"}]}})",
       "parse order: json: member \"changeFor\": \"muito\" is not a number"},
      {"a quantity that is no number", R"({"items":[{"name":"a","quantity":"2x"}]})", "parse order: json: member *"},
      {"a bool quantity", R"({"items":[{"name":"a","quantity":true}]})", "parse order: json: cannot *"},
      {"a quantity beyond a double", R"({"items":[{"name":"a","quantity":"1e400"}]})", "parse order: json: member *"},
      {"a number beyond a double", R"({"total":{"itemsPrice":{"value":1e400}}})",
       "parse order: json: number 1e400 out of range"},
      {"a text among the options", R"({"items":[{"name":"x","options":["y"]}]})", "parse order: json: cannot *"},
      {"a fee list entry of the wrong shape", R"({"otherFees":[{"price":5}]})", "parse order: json: cannot *"},
      {"customer as text", R"({"customer":"Ana"})", "parse order: json: cannot *"},
  };
  for (const auto& c : cases) {
    // TD has no adapter, so the document reaches the common reader as written and the expected
    // texts are that reader's own.
    auto got = ParseOrder("TD", c.doc);
    ASSERT_FALSE(got) << c.name;
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(got.error().message().starts_with(c.error.substr(0, c.error.size() - 1)))
          << c.name << ": " << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
  // What the tolerant readers do not read is dropped, not reported.
  for (const char* doc : {R"({"discounts":[{"amount":"5"}]})", R"({"discounts":7})", R"({"otherFees":"x"})",
                          R"({"otherFees":{"price":"x"}})"}) {
    // Success is the whole check here. The tolerance has a limit: a fee object or text that does
    // not read is dropped, but a bad entry inside an otherFees list fails the order, as the cases
    // above show.
    EXPECT_TRUE(ParseOrder("TD", doc)) << doc;
  }
}

// Options nested down to the reader's depth limit parse on a thread of ordinary size.
TEST(ParseOrder, DeepNesting) {
  // The outer object and the items list take two levels of depth, and each nested item adds two
  // more, its object and its options list. Depth 10000 thus gives (10000 - 2) / 2 = 4999 items.
  auto nested = [](int depth) {
    const int levels = (depth - 2) / 2;
    std::string doc = R"({"items":[)";
    for (int i = 0; i < levels; ++i) doc += R"({"name":"n","options":[)";
    for (int i = 0; i < levels; ++i) doc += "]}";
    doc += "]}";
    return doc;
  };
  // Both results start as failures, so one the worker did not fill in cannot pass for a parsed
  // order.
  core::Result<ParsedOrder> at_limit = core::Fail("not run");
  core::Result<ParsedOrder> beyond = core::Fail("not run");
  std::thread worker([&] {
    // KT and QD both have adapters, so the deep documents run through the adapter as well as the
    // common parse.
    at_limit = ParseOrder("KT", nested(10000));
    beyond = ParseOrder("QD", nested(10002));
  });
  // Joining comes before the assertions: the results are written by the worker, and leaving the
  // test with a joinable thread would end the program.
  worker.join();
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  ASSERT_EQ(at_limit->Lines.size(), 4999u);
  EXPECT_EQ(at_limit->Lines.back().Tipo, "D");
  // The last of 4999 lines has index 4998 and hangs under 4997, so depth-first order turns a
  // single chain into consecutive indexes.
  EXPECT_EQ(at_limit->Lines.back().ParentIndex, 4997);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "parse order: exceeded max depth");
}

TEST(ParseOrder, LogsOneDebugLine) {
  // The capture has to exist before the parse, or the line would go elsewhere and not be found.
  testsupport::LogCapture capture;
  ASSERT_TRUE(ParseOrder("KT", ReadODFixture("keeta")));
  auto line = capture.log.FindJson("msg", "pedido parseado");
  ASSERT_TRUE(line) << capture.log.Text();
  EXPECT_EQ((*line)["level"], "DEBUG");
  EXPECT_EQ((*line)["component"], "opendelivery");
  EXPECT_EQ((*line)["display_id"], "KT-5512");
  EXPECT_EQ((*line)["order_type"], "ENTREGAR");
  EXPECT_DOUBLE_EQ((*line)["order_total"].get<double>(), 34.5);
  // Options count as items, here one item and one option, and the payment count includes the two
  // vouchers. The total logged above is Valor, before the discount.
  EXPECT_EQ((*line)["item_count"], 2);
  EXPECT_EQ((*line)["payment_count"], 3);
}

TEST(ParseFees, Labels) {
  struct Case {
    std::string name;
    std::string doc;
    std::vector<domain::OrderFeeRow> want;
  };
  // Types are trimmed and upper-cased. The label is the known one, as for TIP, else the entry's
  // own trimmed name, else the type, as for "x" with a blank name. An empty price object reads as
  // 0, while an entry with no price gives no row.
  const std::vector<Case> cases{
      {"fixture", ReadODFixture("delivery_fees"),
       {{"DELIVERY_FEE", "Taxa de entrega", 5}, {"SERVICE_FEE", "Taxa de serviço", 1.5}, {"MIN_ORDER_FEE", "Taxa mínima", 2}}},
      {"keyed", ReadODFixture("keyed_fees"), {{"DELIVERY_FEE", "Taxa de entrega", 6}, {"SERVICE_FEE", "Taxa de serviço", 0.99}}},
      {"own names, zero and negative prices, no price",
       R"({"otherFees":[{"type":" tip ","price":{"value":0}},{"type":"bag","name":" Sacola ","price":{"value":-1}},
                        {"type":"x","name":" "," price":1,"price":{}},{"type":"NOPRICE"}]})",
       {{"TIP", "Gorjeta", 0}, {"BAG", "Sacola", -1}, {"X", "X", 0}}},
      {"unreadable", "{", {}},
      {"a list entry of the wrong shape", R"({"otherFees":[1]})", {}},
      {"not an object", "[1]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFees(c.doc), c.want) << c.name;
}

TEST(IndoorLocalRaw, TrimmedPlaceAndTab) {
  // The raw reader trims the ends but keeps the pipe, so "Salão|A7" stays whole where the order
  // header would take A7. A place of the wrong type leaves both texts empty.
  EXPECT_EQ(indoorLocalRaw(R"({"indoor":{"place":" Salão|A7 ","tab":" 9 "}})"),
            (std::pair<std::string, std::string>{"Salão|A7", "9"}));
  EXPECT_EQ(indoorLocalRaw(R"({"indoor":{"place":1}})"), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(indoorLocalRaw("x"), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(indoorLocalRaw("{}"), (std::pair<std::string, std::string>{}));
}

TEST(HeaderSteps, TimesPhonesAndPlaces) {
  struct TimeCase {
    std::string text;
    std::optional<domain::TimePoint> want;
  };
  // Offsets read with or without the colon but must have minutes: 18:42:07 at +0130 is 17:12:07
  // UTC. A text without an offset is refused, since it names no definite moment. A fraction of .5
  // is 500 milliseconds.
  for (const auto& c : std::vector<TimeCase>{
           {"2026-03-14T18:42:07-03:00", UTC(2026, 3, 14, 21, 42, 7)},
           {" 2026-03-14T18:42:07.5Z ", UTC(2026, 3, 14, 18, 42, 7, 500)},
           {"2026-03-14T18:42:07-0300", UTC(2026, 3, 14, 21, 42, 7)},
           {"2026-03-14T18:42:07.123+0130", UTC(2026, 3, 14, 17, 12, 7, 123)},
           {"2026-03-14T18:42:07.123Z", UTC(2026, 3, 14, 18, 42, 7, 123)},
           {"2026-03-14 18:42:07", std::nullopt},
           {"2026-03-14T18:42:07", std::nullopt},
           {"2026-03-14T18:42:07-03", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(parseODTime(c.text), c.want) << c.text;
  }

  struct PhoneCase {
    std::string text, ddd, fone;
  };
  // Leading zeros go first, then the country code 55 if enough digits remain: in "55 1234-5678"
  // the 55 is kept as area code, because ten digits are already a full number. Too few digits, as
  // in "0800 555", give area code 00, and none at all gives two empty texts.
  for (const auto& c : std::vector<PhoneCase>{
           {"+55 (11) 98765-4321", "11", "987654321"},
           {"0800 555", "00", "800555"},
           {"(11) 3456-7890", "11", "34567890"},
           {"0055 11 98765-4321", "11", "987654321"},
           {"55 1234-5678", "55", "12345678"},
           {"000", "", ""},
           {"sem telefone", "", ""},
           {"123456789012345678901234", "12", "345678901234567890"},  // 20 digits at most
       }) {
    EXPECT_EQ(kit::splitPhone(c.text, kODPhone), (std::pair<std::string, std::string>{c.ddd, c.fone})) << c.text;
  }

  // The text after the last pipe is trimmed and cut to 40 characters; without a pipe the whole
  // text counts.
  EXPECT_EQ(afterLastPipe(" Mesa | 12 "), "12");
  EXPECT_EQ(afterLastPipe("a|b|" + std::string(50, 'z')), std::string(40, 'z'));
  EXPECT_EQ(afterLastPipe("12"), "12");
  // A value links when it is a whole number from 1 to 2147483647, the largest 32-bit signed
  // integer; outer spaces and a plus sign are accepted. The empty text passes, but one made of
  // spaces does not.
  for (const char* ok : {"", "1", " 7 ", "2147483647", "+3"}) EXPECT_TRUE(indoorLinkable(ok)) << ok;
  for (const char* no : {"0", "-1", "2147483648", "A12", "1.5", " "}) EXPECT_FALSE(indoorLinkable(no)) << no;

  // The mode is matched without regard to case or outer spaces. Tab mode takes both table and tab
  // from the indoor data and drops the label.
  const IndoorPlace tab = resolveIndoor(" tab ", "Salão|4", "Ficha|77", "Deck", "", "");
  EXPECT_EQ(tab.table, "4");
  EXPECT_EQ(tab.tab, "77");
  EXPECT_EQ(tab.label, "");
  // Place mode ignores the indoor tab "Ficha|77" and keeps the label, trimmed; the 9 is the
  // top-level tab, which still counts.
  const IndoorPlace place = resolveIndoor("PLACE", "Salão|4", "Ficha|77", " Deck ", "", "9");
  EXPECT_EQ(place.table, "4");
  EXPECT_EQ(place.tab, "9");
  EXPECT_EQ(place.label, "Deck");
  // Any other mode leaves the indoor data aside, so just the top-level table remains, passed on
  // with its spaces; a later step has to trim it.
  const IndoorPlace other = resolveIndoor("TABLE", "Salão|4", "Ficha|77", "Deck", " 2 ", "");
  EXPECT_EQ(other.table, " 2 ");
  EXPECT_EQ(other.tab, "");
  EXPECT_EQ(other.label, "");
}

}  // namespace
}  // namespace quintaro::opendelivery
