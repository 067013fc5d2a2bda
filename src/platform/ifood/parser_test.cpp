/*
 * Checks how ParseIFoodOrder turns an order document into a header, a flat list of lines and a
 * list of payments, and how IsIFoodOffPlatform spots its mark. Six builder functions hold the
 * order expected from each fixture. Fixtures compares them directly, while EdgeCases patches a
 * fixture's JSON and makes the matching change to a fresh copy of its expected order, so editing a
 * fixture or a builder also moves the edge cases built on it. The remaining tests cover rejected
 * documents, nesting depth, volume, the debug log line and the order generator.
 */
#include "platform/ifood/parser.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/time.hpp"
#include "support/captured_log_writer.hpp"
#include "support/ifood_orders.hpp"

namespace quintaro::ifood {
namespace {

using domain::IFoodPayment;
using domain::OpenDeliveryOrderPatch;
using domain::ParsedOrder;
using domain::VovAzuvivizOrderLine;
using testsupport::ReadIFoodFixture;

// The last two arguments default to a whole second at offset zero, so a case spells them out only
// when it needs a fraction or another offset. The offset is in seconds: -3 * 3600 stands for
// -03:00.
domain::TimePoint At(int y, int mo, int d, int h, int mi, int s, int ns = 0, int offset_seconds = 0) {
  core::CivilTime c;
  c.year = y;
  c.month = mo;
  c.day = d;
  c.hour = h;
  c.minute = mi;
  c.second = s;
  c.nanosecond = ns;
  c.offset_seconds = offset_seconds;
  return core::FromCivil(c);
}

// The parent is an index into the flat Lines vector, or -1 for a top-level item. It depends on the
// line's place in the list, so inserting a line in an expected order means raising the parent of
// later lines that point past it. An empty cod means the external code gave no usable number.
VovAzuvivizOrderLine Line(std::string nome, double valor, double quant, std::string id, std::optional<std::int64_t> cod,
                          std::string tipo, int parent, std::string obs = "") {
  VovAzuvivizOrderLine l;
  l.Nome = std::move(nome);
  l.Valor = valor;
  l.Quant = quant;
  l.IDItemPlataforma = std::move(id);
  l.CodCardapio = cod;
  l.Obs = std::move(obs);
  l.Tipo = std::move(tipo);
  l.ParentIndex = parent;
  return l;
}

// Tipo is not set here, so an ordinary payment is expected to keep the struct's default there.
// Prepago holds "S" or "N" rather than a bool, and Bandeira keeps the brand as the document spells
// it, even where Code holds a normalised form.
IFoodPayment Pay(std::string nome, std::string code, double valor, std::string prepago, double troco = 0,
                 std::string bandeira = "") {
  IFoodPayment p;
  p.Nome = std::move(nome);
  p.Code = std::move(code);
  p.Valor = valor;
  p.Prepago = std::move(prepago);
  p.Troco = troco;
  p.Bandeira = std::move(bandeira);
  return p;
}

// A benefit that a sponsor pays for is expected as a payment of its own: the code doubles as the
// name, it counts as prepaid, and Tipo "D" sets it apart from the methods the customer pays with.
IFoodPayment Voucher(std::string code, double valor) {
  IFoodPayment p = Pay(code, code, valor, "S");
  p.Tipo = "D";
  return p;
}

// The header fields every order type sets; the rest stays as each case gives it.
OpenDeliveryOrderPatch Header(std::string tipo_pedido, std::string entregar, std::string atendimento) {
  OpenDeliveryOrderPatch h;
  h.TipoPedido = std::move(tipo_pedido);
  h.Entregar = std::move(entregar);
  h.TipoAtendimento = std::move(atendimento);
  return h;
}

ParsedOrder DeliveryBenefits() {
  ParsedOrder o;
  // The assignment yields a reference to o.Header, so h edits the order's own header and not a
  // copy. The same idiom opens the other builders.
  auto& h = o.Header = Header("ENTREGAR", "S", "E");
  h.DisplayID = "4821";
  h.Cliente = "Mariana Souza";
  h.NDOC = "12345678909";
  h.CodCliPlataforma = "c0ffee00-1111-4222-8333-444455556666";
  h.PedidosNaLoja = 7;
  h.Fone = "551198765432";  // thirteen digits among blanks, brackets and a hyphen: the first twelve
  h.Localizador = "27849231";
  // The order's note and the pick-up code share this field, joined by one blank. EdgeCases covers
  // what is left when either one is blank.
  h.Observacao = "Tocar o interfone duas vezes Código de Coleta: 7315";
  h.Endereco = "Rua das Acácias";
  h.Num = "250";
  h.Bairro = "Jardim Paulista";
  h.Cidade = "São Paulo";
  h.UF = "SP";
  h.Compl = "Apto 52";
  h.CEP = "01415001";
  h.Referencia = "Portão azul";
  h.LogisticaParceira = true;
  h.ProdutoLogistico = "iFood";
  h.Produtos = 82.5;
  // Delivery fee plus additional fee. The sum stays an expression because the double it gives can
  // differ in its last bit from the literal 10.49. Taxas repeats the 2.5 on its own, so it must
  // not be added to Servico again.
  h.Servico = 7.99 + 2.5;
  h.Taxas = 2.5;
  h.Desconto = 6;
  // The value before benefits: the amount of 82.99 plus benefits of 10, which are the discount of
  // 6 and the voucher of 4. It agrees with products 82.5 plus service 10.49, both 92.99.
  h.Valor = 82.99 + 10.0;
  h.CreatedAt = At(2026, 3, 14, 18, 42, 7);
  // The product total is not the sum of these lines: 67.4 + 15.1 already makes 82.5, and the
  // crust's 7.5 is listed without being added. The crust follows its pizza directly and points to
  // it with parent 0.
  o.Lines = {Line("Pizza Grande Margherita", 67.4, 1, "a1f0c9e2-0001-4000-8000-000000000001", 1050, "P", -1, "sem cebola"),
             Line("Borda de catupiry", 7.5, 1, "b2e1d0f3-0001-4000-8000-000000000002", 2001, "C", 0),
             Line("Refrigerante Lata 350ml", 15.1, 2, "a1f0c9e2-0002-4000-8000-000000000003", 3002, "P", -1)};
  // The code joins the first three letters of the method, the first three of the type and the
  // brand without its blank, all in upper case: CRE + OFF + MASTERCARD. Bandeira keeps "Master
  // Card". Vouchers come after the ordinary methods.
  o.Payments = {Pay("Credito", "CREOFFMASTERCARD", 82.99, "N", 0, "Master Card"), Voucher("VOUCHER_IFOOD", 4)};
  return o;
}

ParsedOrder TakeoutTotem() {
  ParsedOrder o;
  // The suffix marks an order placed at a terminal. Entregar is "N" because the customer collects
  // it.
  auto& h = o.Header = Header("RETIRAR-TOTEM", "N", "E");
  h.DisplayID = "0917";
  h.Cliente = "Cliente Totem";
  h.CodCliPlataforma = "b7e05a11-2c3d-4e5f-8a9b-0c1d2e3f4a5b";  // the customer id is blank
  // No delivery address: the billing address stands in.
  h.Endereco = "Avenida Paulista";
  h.Num = "1578";
  h.Bairro = "Bela Vista";
  h.Cidade = "São Paulo";
  h.UF = "SP";
  h.Compl = "Loja 3";
  h.CEP = "01310200";
  h.Produtos = 29;
  // With no fees and no benefits the value equals the products. The payments agree: 20 in cash
  // plus 9 by PIX make 29, and the 50 in Troco is the amount to give change for, not a part of the
  // sum.
  h.Valor = 29;
  h.CreatedAt = At(2026, 3, 14, 15, 3, 55);
  o.Lines = {Line("Açaí 500ml", 26, 1, "t-1", 880, "P", -1), Line("Granola", 2, 1, "t-1-a", 881, "C", 0),
             Line("Leite em pó", 2, 1, "t-1-b", 882, "C", 0), Line("Água mineral", 3, 1, "t-2", 301, "P", -1)};
  // "prepaid" 25.5 marks every method prepaid, cash included.
  o.Payments = {Pay("Dinheiro", "CASOFF", 20, "S", 50), Pay("PIX", "PIXONL", 9, "S")};
  return o;
}

ParsedOrder IndoorTable() {
  ParsedOrder o;
  auto& h = o.Header = Header("LOCAL", "N", "M");  // from a terminal, still plain LOCAL
  h.DisplayID = "0032";
  h.Cliente = "Rafael Lima";
  h.CodCliPlataforma = "cli-778";
  // Zero is a count the document states, and it differs from an absent count, which leaves the
  // optional empty. The comparison would catch a parser that mixed up the two.
  h.PedidosNaLoja = 0;
  // The table number and the attendance letter "M" go together: when no table is taken, the letter
  // falls back to "E", as two edge cases show.
  h.Mesa = "12";
  h.Produtos = 38;
  h.Valor = 38;
  h.CreatedAt = At(2026, 3, 14, 20, 15, 0);
  o.Lines = {Line("Parmegiana de frango", 38, 1, "i-1", 1201, "P", -1, "bem passado")};
  // The brand keeps its blanks in Bandeira but loses them in the code, where it is also
  // upper-cased to ELO.
  o.Payments = {Pay("Debito", "DEBOFFELO", 38, "N", 0, " elo ")};
  return o;
}

ParsedOrder ScheduledWindow() {
  ParsedOrder o;
  auto& h = o.Header = Header("ENTREGAR", "S", "A");
  h.DisplayID = "7754";
  h.Cliente = "João Pereira";
  h.NDOC = "98765432100";
  h.CodCliPlataforma = "cli-1001";
  h.PedidosNaLoja = 12;
  h.Fone = "08007050400";
  h.Localizador = "11223344";
  h.Endereco = "Rua Harmonia";
  h.Num = "1020";
  h.Bairro = "Vila Madalena";
  h.Cidade = "São Paulo";
  h.UF = "SP";
  h.CEP = "05435000";
  h.Referencia = "Em frente à padaria";
  h.Produtos = 119.9;
  h.Servico = 9.9;
  // The amount of 121.8 plus the two vouchers of 5 and 3. No discount is expected, since both
  // benefits become payments; products 119.9 plus service 9.9 give the same 129.8.
  h.Valor = 121.8 + 8;
  // The fraction must survive to the nanosecond field: .123456 of a second is 123456000
  // nanoseconds.
  h.CreatedAt = At(2026, 3, 15, 10, 5, 33, 123456000);
  h.DataHoraEntrega = At(2026, 3, 15, 19, 30, 0, 0, -3 * 3600);  // the window's end
  // This flag follows from a delivery time that parsed, while the letter "A" follows from the
  // order timing alone. The two can disagree when no time can be read.
  h.Agendado = true;
  o.Lines = {Line("Combo Sushi 30 peças", 119.9, 1, "s-1", 5100, "P", -1)};
  o.Payments = {Pay("Credito", "CREONLVISA", 121.8, "S", 0, "VISA"), Voucher("VOUCHER_EXTERNAL", 5),
                Voucher("VOUCHER_CHAIN", 3)};
  return o;
}

// Covers flattening and external codes. Lines come out depth first, each parent before its
// children: Chimichurri at index 2 points to Molho at 1, which points to Picanha at 0. A nested
// line is "C" one level down and "D" below that. A code is kept only as a whole number that fits
// 32 signed bits and is not negative here: 2147483647 stays, while "2147483648", "-5" and "12.5"
// leave it empty.
ParsedOrder WeightItem() {
  ParsedOrder o;
  auto& h = o.Header = Header("ENTREGAR", "S", "E");
  h.DisplayID = "3310";
  h.Cliente = "Ana Costa";
  h.CodCliPlataforma = "cli-42";
  h.Fone = "1134567890";
  h.Endereco = "Rua Augusta";
  h.Num = "900";
  h.Bairro = "Consolação";
  h.Cidade = "São Paulo";
  h.UF = "SP";
  h.CEP = "01304001";
  // Partner logistics without a product name: ProdutoLogistico stays at its default, so the flag
  // does not depend on that name.
  h.LogisticaParceira = true;
  h.Produtos = 86.03;
  h.Valor = 86.03;
  // "createdAt" does not parse: no time.
  o.Lines = {
      Line("Picanha fatiada", 46.03, 0.512, "w-1", 7001, "K", -1),
      Line("Molho", 0, 1, "w-1-a", 7100, "C", 0),
      Line("Chimichurri", 4, 1, "w-1-a-i", 7101, "D", 1),
      Line("Item", 0, 1, "w-2", std::nullopt, "P", -1),  // neither name nor code, but options
      Line("Farofa", 6, 1, "w-2-a", 42, "C", 3),
      Line("Marmita montada", 30, 1, "w-3", std::nullopt, "P", -1),       // "-5"
      Line("Bife", 0, 1, "w-3-o", 2147483647, "C", 5),                    // options first,
      Line("Arroz", 0, 1, "w-3-s", std::nullopt, "C", 5),                 // then sub-items ("2147483648"),
      Line("Sem feijão", 0, 1, "w-3-c", std::nullopt, "C", 5),            // then customizations ("12.5")
  };
  o.Payments = {Pay("Vale Refeicao", "MEAOFF", 86.03, "N")};
  return o;
}

// With no customer object the name, phone and platform customer id stay empty. The order id does
// not stand in for the customer id here; that happens only once a customer exists, as the billing
// address cases show.
ParsedOrder NoCustomer() {
  ParsedOrder o;
  auto& h = o.Header = Header("ENTREGAR", "S", "E");
  h.DisplayID = "5120";  // "shortReference"
  h.Produtos = 50;
  h.Servico = 7;  // delivery fee 5 plus the fee of 2
  h.Taxas = 2;
  h.Valor = 57;   // "orderAmount" 0: products plus service
  h.CreatedAt = At(2026, 3, 16, 8, 0, 0);
  // Valor is the total of the line and not the unit price, so 50 for a quantity of 2 must not be
  // multiplied again.
  o.Lines = {Line("Marmitex executivo", 50, 2, "n-1", 400, "P", -1)};
  o.Payments = {Pay("VALE_PRESENTE", "VALOFF", 40, "N"), Pay("Outros", "", 17, "N")};
  return o;
}

// Compares part by part instead of the whole order, so a failure names the case and the line or
// payment that differs. It returns void because the ASSERT macros need that, and a fatal failure
// here ends only this helper: the caller goes on to its next case.
void ExpectOrder(const ParsedOrder& got, const ParsedOrder& want, const std::string& name) {
  EXPECT_EQ(got.Header, want.Header) << name;
  // The sizes must match before the loop indexes got with want's range, or a short result would be
  // read past its end. The payments get the same guard.
  ASSERT_EQ(got.Lines.size(), want.Lines.size()) << name;
  for (std::size_t i = 0; i < want.Lines.size(); ++i) EXPECT_EQ(got.Lines[i], want.Lines[i]) << name << " line " << i;
  ASSERT_EQ(got.Payments.size(), want.Payments.size()) << name;
  for (std::size_t i = 0; i < want.Payments.size(); ++i) {
    EXPECT_EQ(got.Payments[i], want.Payments[i]) << name << " payment " << i;
  }
}

// Applies a JSON merge patch to a fixture. Objects merge key by key, arrays are replaced whole,
// and a null member removes its key, so a patch such as {"total":null} tests an absent key. A null
// inside an array survives, which the null items case relies on. Both parses throw on malformed
// JSON.
std::string Patched(std::string_view fixture, std::string_view merge_patch) {
  auto doc = core::Json::parse(ReadIFoodFixture(fixture));
  doc.merge_patch(core::Json::parse(merge_patch));
  return doc.dump();
}

TEST(ParseIFoodOrder, Fixtures) {
  const std::vector<std::pair<std::string, ParsedOrder>> cases{
      {"delivery_benefits", DeliveryBenefits()}, {"takeout_totem", TakeoutTotem()},  {"indoor_table", IndoorTable()},
      {"scheduled_window", ScheduledWindow()},   {"weight_item", WeightItem()},      {"no_customer", NoCustomer()},
  };
  // Keeps the table level with the fixture list: a new fixture fails here until it gets an
  // expected order.
  ASSERT_EQ(cases.size(), testsupport::IFoodFixtureNames().size());
  for (const auto& [name, want] : cases) {
    auto got = ParseIFoodOrder(ReadIFoodFixture(name));
    ASSERT_TRUE(got) << name << ": " << got.error().message();
    ExpectOrder(*got, want, name);
  }
}

// Each case changes one fixture with a JSON merge patch and states the fields that must follow.
TEST(ParseIFoodOrder, EdgeCases) {
  struct Case {
    std::string name;
    std::string fixture;
    std::string patch;
    std::function<void(ParsedOrder&)> expect;  // turns the fixture's expected order into this case's
  };
  const std::string street300(300, 'R');
  std::string accented300;
  // This letter takes two bytes in UTF-8, so 254 of them are 508 bytes. A cut at 254 bytes would
  // leave only 127 letters and fail the comparison.
  for (int i = 0; i < 300; ++i) accented300 += "á";
  std::string accented254;
  for (int i = 0; i < 254; ++i) accented254 += "á";
  const std::string note5000(5000, 'n');

  // A case that leaves the expected order untouched states that the patch must have no effect. The
  // limits are tested with input longer than the limit, so both the cut and its exact place show.
  // Blanks matter here: some fields and keywords are trimmed and others are taken as they stand,
  // and the cases fix which is which.
  const std::vector<Case> cases{
      {"street of 300 characters cut to 254", "delivery_benefits",
       R"({"delivery":{"deliveryAddress":{"streetName":")" + street300 + R"("}}})",
       [&](ParsedOrder& o) { o.Header.Endereco = std::string(254, 'R'); }},
      {"cuts count code points, not bytes", "delivery_benefits",
       R"({"delivery":{"deliveryAddress":{"streetName":")" + accented300 + R"(","streetNumber":"123456789012345678901234567890X"}}})",
       [&](ParsedOrder& o) {
         o.Header.Endereco = accented254;
         // The street number has its own limit: the 31 characters of the patch are cut to 29.
         o.Header.Num = "12345678901234567890123456789";
       }},
      {"address fields are not trimmed", "delivery_benefits", R"({"delivery":{"deliveryAddress":{"city":" Santos "}}})",
       [](ParsedOrder& o) { o.Header.Cidade = " Santos "; }},
      {"delivery address wins over the billing address", "delivery_benefits",
       R"({"customer":{"billingAddress":{"streetName":"Outra rua","zipCode":"99999-999"}}})", [](ParsedOrder&) {}},
      {"billing address without delivery address", "no_customer",
       R"({"customer":{"name":"Bia","billingAddress":{"streetName":"Rua B","district":"Centro","zipCode":"12.345-678","city":"Rio"}}})",
       [](ParsedOrder& o) {
         o.Header.Cliente = "Bia";
         // The patch adds a customer without an id, so the order's own id from the fixture fills
         // the field.
         o.Header.CodCliPlataforma = "f0e1d2c3-b4a5-4968-8776-655443322110";
         o.Header.Endereco = "Rua B";
         o.Header.Bairro = "Centro";
         o.Header.Cidade = "Rio";
         // Only the digits remain: the dot and the hyphen of "12.345-678" are dropped, which
         // leaves eight.
         o.Header.CEP = "12345678";
       }},
      {"billing reference is not read, whatever its type", "no_customer",
       R"({"customer":{"name":"Bia","billingAddress":{"streetName":"Rua B","reference":{"ponto":12}}}})",
       [](ParsedOrder& o) {
         o.Header.Cliente = "Bia";
         o.Header.CodCliPlataforma = "f0e1d2c3-b4a5-4968-8776-655443322110";
         // Only the street is taken from this address. The reference holds an object where text
         // might be expected, and the parse still succeeds because that key is not looked at.
         o.Header.Endereco = "Rua B";
       }},
      {"customer id null falls back to the trimmed order id", "delivery_benefits", R"({"id":"  ord-9  ","customer":{"id":null}})",
       [](ParsedOrder& o) { o.Header.CodCliPlataforma = "ord-9"; }},
      {"customer id is trimmed", "delivery_benefits", R"({"customer":{"id":" c-1 "}})",
       [](ParsedOrder& o) { o.Header.CodCliPlataforma = "c-1"; }},
      {"order count null is absent", "delivery_benefits", R"({"customer":{"ordersCountOnMerchant":null}})",
       [](ParsedOrder& o) { o.Header.PedidosNaLoja.reset(); }},
      {"customer without phone", "delivery_benefits", R"({"customer":{"phone":null}})",
       [](ParsedOrder& o) {
         o.Header.Fone.clear();
         // The localizer sits inside the phone object, so it goes when the phone does.
         o.Header.Localizador.clear();
       }},
      {"digits of other scripts count; the byte limit may be passed by the last one", "delivery_benefits",
       R"({"customer":{"phone":{"number":"١٢٣ 45678901٤٥"}}})",
       // Three two-byte digits, then ASCII ones until twelve bytes are kept.
       [](ParsedOrder& o) { o.Header.Fone = "١٢٣456789"; }},
      {"digits only up to the limit", "delivery_benefits", R"({"customer":{"phone":{"number":"12345678901٢3"}}})",
       [](ParsedOrder& o) { o.Header.Fone = "12345678901٢"; }},
      {"display id falls back to the short reference", "delivery_benefits", R"({"displayId":"","shortReference":"SR-1"})",
       [](ParsedOrder& o) { o.Header.DisplayID = "SR-1"; }},
      {"display id is not trimmed", "delivery_benefits", R"({"displayId":" 48 "})",
       [](ParsedOrder& o) { o.Header.DisplayID = " 48 "; }},
      {"pick-up code alone", "delivery_benefits", R"({"extraInfo":"   "})",
       [](ParsedOrder& o) { o.Header.Observacao = "Código de Coleta: 7315"; }},
      {"note cut to 4000 before the pick-up code", "delivery_benefits", R"({"extraInfo":")" + note5000 + R"("})",
       [](ParsedOrder& o) { o.Header.Observacao = std::string(4000, 'n') + " Código de Coleta: 7315"; }},
      {"blank pick-up code adds nothing", "delivery_benefits", R"({"delivery":{"pickupCode":"  "}})",
       [](ParsedOrder& o) { o.Header.Observacao = "Tocar o interfone duas vezes"; }},
      {"own logistics: no logistics product", "delivery_benefits", R"({"delivery":{"deliveredBy":"MERCHANT"}})",
       [](ParsedOrder& o) {
         o.Header.LogisticaParceira = false;
         // The product name still stands in the document, but it counts only when the delivery is
         // not made by the merchant.
         o.Header.ProdutoLogistico.clear();
       }},
      {"takeout from a terminal", "takeout_totem", R"({})", [](ParsedOrder&) {}},
      {"dine-in from a terminal", "takeout_totem", R"({"orderType":" dine_in "})",
       [](ParsedOrder& o) { o.Header.TipoPedido = "LOCAL-TOTEM"; }},
      {"pickup not from a terminal", "takeout_totem", R"({"orderType":"PICKUP","salesChannel":"IFOOD"})",
       [](ParsedOrder& o) { o.Header.TipoPedido = "LOCAL"; }},
      {"unknown order type delivers", "takeout_totem", R"({"orderType":"DRONE"})",
       [](ParsedOrder& o) {
         o.Header.TipoPedido = "ENTREGAR";
         // Falling back to delivery changes this flag too. The terminal suffix is dropped even
         // though the sales channel is still that of a terminal.
         o.Header.Entregar = "S";
       }},
      {"empty order type delivers", "indoor_table", R"({"orderType":null})",
       [](ParsedOrder& o) {
         // The whole header is rebuilt because the indoor data counts only for indoor orders: the
         // table goes and the letter moves from "M" to "E". The fields below repeat what does not
         // depend on the order type.
         o.Header = Header("ENTREGAR", "S", "E");
         o.Header.DisplayID = "0032";
         o.Header.Cliente = "Rafael Lima";
         o.Header.CodCliPlataforma = "cli-778";
         o.Header.PedidosNaLoja = 0;
         o.Header.Produtos = 38;
         o.Header.Valor = 38;
         o.Header.CreatedAt = At(2026, 3, 14, 20, 15, 0);
       }},
      {"table mode with a leading blank takes no table", "indoor_table", R"({"indoor":{"mode":" table"}})",
       [](ParsedOrder& o) {
         // The mode is compared without trimming, unlike the order type and the timing, where
         // cases with surrounding blanks are accepted.
         o.Header.Mesa.clear();
         o.Header.TipoAtendimento = "E";
       }},
      {"blank table takes no table", "indoor_table", R"({"indoor":{"table":"   "}})",
       [](ParsedOrder& o) {
         o.Header.Mesa.clear();
         o.Header.TipoAtendimento = "E";
       }},
      {"table cut to 50 characters", "indoor_table", R"({"indoor":{"table":")" + std::string(60, '7') + R"("}})",
       [](ParsedOrder& o) { o.Header.Mesa = std::string(50, '7'); }},
      {"scheduled indoor keeps its letter and takes the time", "indoor_table",
       R"({"orderTiming":" scheduled ","schedule":{"deliveryDateTimeStart":"2026-03-14T21:00:00Z"}})",
       [](ParsedOrder& o) {
         // The start of the window is used here, and the letter stays "M": the table takes
         // precedence over the "A" a scheduled order would otherwise get.
         o.Header.DataHoraEntrega = At(2026, 3, 14, 21, 0, 0);
         o.Header.Agendado = true;
       }},
      {"window end that does not parse: the start", "scheduled_window",
       R"({"schedule":{"deliveryDateTimeEnd":"19:30"}})",
       [](ParsedOrder& o) { o.Header.DataHoraEntrega = At(2026, 3, 15, 22, 0, 0); }},
      {"no candidate parses: scheduled letter without time", "scheduled_window",
       R"({"schedule":{"deliveryDateTimeEnd":"","deliveryDateTimeStart":"amanhã"}})",
       [](ParsedOrder& o) {
         // Neither text is a time, so the value and the flag are cleared. The parse does not fail,
         // and TipoAtendimento keeps "A" from the order timing.
         o.Header.DataHoraEntrega.reset();
         o.Header.Agendado = false;
       }},
      {"scheduled takeout takes the takeout time", "takeout_totem", R"({"orderTiming":"SCHEDULED"})",
       [](ParsedOrder& o) {
         o.Header.TipoAtendimento = "A";
         // The time comes from the takeout object, not from the delivery schedule.
         o.Header.DataHoraEntrega = At(2026, 3, 14, 15, 20, 0);
         o.Header.Agendado = true;
       }},
      {"immediate order ignores the schedule", "scheduled_window", R"({"orderTiming":"IMMEDIATE"})",
       [](ParsedOrder& o) {
         o.Header.TipoAtendimento = "E";
         // The schedule is still in the document, so this shows that the timing decides whether it
         // is read at all.
         o.Header.DataHoraEntrega.reset();
         o.Header.Agendado = false;
       }},
      {"without total: no products, no value, fees still count", "no_customer", R"({"total":null})",
       [](ParsedOrder& o) {
         o.Header.Produtos = 0;
         // The delivery fee of 5 lived in the total and went with it, while the additional fee of
         // 2 is a list of its own and remains.
         o.Header.Servico = 2;
         o.Header.Valor = 0;
       }},
      {"no amount and no products: value 0", "no_customer", R"({"total":{"subTotal":0}})",
       [](ParsedOrder& o) {
         o.Header.Produtos = 0;
         // Service is still 7, yet the value is 0 and not 7: products plus service stand in for a
         // missing amount only when there are products.
         o.Header.Valor = 0;
       }},
      {"prepaid text true in any case", "indoor_table", R"({"payments":{"prepaid":"TrUe"}})",
       [](ParsedOrder& o) { o.Payments[0].Prepago = "S"; }},
      {"prepaid text 1", "indoor_table", R"({"payments":{"prepaid":"1"}})",
       [](ParsedOrder& o) { o.Payments[0].Prepago = "S"; }},
      {"prepaid text is not trimmed", "indoor_table", R"({"payments":{"prepaid":" 1"}})", [](ParsedOrder&) {}},
      {"prepaid of another type is false", "indoor_table", R"({"payments":{"prepaid":{"a":[1]}}})", [](ParsedOrder&) {}},
      {"prepaid negative number is false", "indoor_table", R"({"payments":{"prepaid":-3}})", [](ParsedOrder&) {}},
      {"card without brand adds nothing to the code", "indoor_table",
       R"({"payments":{"methods":[{"value":38,"method":"debit","type":"offline","card":{}}]}})",
       [](ParsedOrder& o) { o.Payments[0] = Pay("Debito", "DEBOFF", 38, "N"); }},
      {"payment method names", "indoor_table",
       R"({"payments":{"methods":[{"method":"online","type":" x"},{"method":"Voucher"},{"method":"FOOD_VOUCHER"},{"method":" pix"}]}})",
       [](ParsedOrder& o) {
         // The name is looked up in any letter case but without trimming, so " pix" is not
         // recognised and is kept as written. The code does trim, giving PIX. A short type adds
         // what it has: ONL + X.
         o.Payments = {Pay("Online", "ONLX", 0, "N"), Pay("Voucher iFood", "VOU", 0, "N"),
                       Pay("Vale Alimentacao", "FOO", 0, "N"), Pay(" pix", "PIX", 0, "N")};
       }},
      {"vouchers without payment methods", "scheduled_window", R"({"payments":null})",
       [](ParsedOrder& o) { o.Payments.erase(o.Payments.begin()); }},
      {"weight by selling mode, type or unit", "no_customer",
       R"({"items":[{"name":"a","sellingMode":" by_weight "},{"name":"b","type":"scale"},{"name":"c","unit":"Gramas"},)"
       R"({"name":"d","unit":"100 KG"},{"name":"e","unit":"UN","options":[{"name":"f","unit":"kg"}]}]})",
       [](ParsedOrder& o) {
         // Weight gives "K" only to top-level items. The option f is sold in kg too but stays "C",
         // because its depth decides. Its parent is 4, the index of e, and a missing quantity
         // counts as 1.
         o.Lines = {Line("a", 0, 1, "", std::nullopt, "K", -1), Line("b", 0, 1, "", std::nullopt, "K", -1),
                    Line("c", 0, 1, "", std::nullopt, "K", -1), Line("d", 0, 1, "", std::nullopt, "K", -1),
                    Line("e", 0, 1, "", std::nullopt, "P", -1), Line("f", 0, 1, "", std::nullopt, "C", 4)};
       }},
      {"line value from price times quantity", "no_customer",
       R"({"items":[{"externalCode":" 77 ","quantity":-2,"totalPrice":-1,"unitPrice":0,"price":4.5},{"name":"q","quantity":3,"unitPrice":2}]})",
       [](ParsedOrder& o) {
         // Without a name the trimmed external code stands in, and it also gives the number 77.
         // The quantity of -2 becomes 1, and the total of -1 and unit price of 0 are passed over
         // for the price, so 4.5 * 1 = 4.5. The second item gives 2 * 3 = 6.
         o.Lines = {Line("77", 4.5, 1, "", 77, "P", -1), Line("q", 6, 3, "", std::nullopt, "P", -1)};
       }},
      {"null items are skipped", "no_customer", R"({"items":[null,{"name":"z","options":[null]}]})",
       [](ParsedOrder& o) { o.Lines = {Line("z", 0, 1, "", std::nullopt, "P", -1)}; }},
  };
  // Holds the builders and not finished orders, so each case gets a fresh order to change and no
  // edit leaks into the next one.
  const std::map<std::string, std::function<ParsedOrder()>> expected{
      {"delivery_benefits", DeliveryBenefits}, {"takeout_totem", TakeoutTotem}, {"indoor_table", IndoorTable},
      {"scheduled_window", ScheduledWindow},   {"weight_item", WeightItem},     {"no_customer", NoCustomer}};
  for (const auto& c : cases) {
    std::string doc;
    try {
      doc = Patched(c.fixture, c.patch);
    } catch (const std::exception& e) {
      // A malformed patch is a mistake in the table, so it is reported under the case's name and
      // ends the test before the parser is blamed for it.
      FAIL() << c.name << ": bad patch: " << e.what();
    }
    auto got = ParseIFoodOrder(doc);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    ParsedOrder want = expected.at(c.fixture)();
    c.expect(want);
    ExpectOrder(*got, want, c.name);
  }

  // Invalid UTF-8 inside a string reads as U+FFFD, as everywhere else.
  auto latin1 = ParseIFoodOrder("{\"items\":[{\"name\":\"Caf\xE9\"}]}");
  // The byte E9 would open a three-byte sequence, but a closing quote follows it. The replacement
  // must take that byte alone and leave the quote, or the string would not end.
  ASSERT_TRUE(latin1) << latin1.error().message();
  ASSERT_EQ(latin1->Lines.size(), 1u);
  EXPECT_EQ(latin1->Lines[0].Nome, "Caf\uFFFD");

  auto empty = ParseIFoodOrder("null");
  ASSERT_TRUE(empty) << empty.error().message();
  // A null document is accepted and reads as an order with no keys: delivery, not scheduled, with
  // no lines and no payments.
  EXPECT_EQ(*empty, (ParsedOrder{Header("ENTREGAR", "S", "E"), {}, {}}));
}

// Any key the parser reads, holding a value of another JSON type, fails the whole parse.
TEST(ParseIFoodOrder, WrongTypesFailTheWholeParse) {
  // Names the type a key must hold, not the one the test puts there. Whole numbers stand apart
  // from other numbers because a fraction is wrong only for them.
  enum Kind { kText, kNumber, kInt, kBool, kArray, kObject };
  // Some keys are left out because they accept other types: the prepaid mark of the whole payments
  // object takes text, numbers or objects, while the one on a single method must be a boolean and
  // is listed.
  const std::vector<std::pair<std::string, Kind>> keys{
      {"/id", kText}, {"/displayId", kText}, {"/shortReference", kText}, {"/createdAt", kText},
      {"/orderType", kText}, {"/orderTiming", kText}, {"/salesChannel", kText}, {"/extraInfo", kText},
      {"/schedule", kObject}, {"/schedule/deliveryDateTimeStart", kText}, {"/schedule/deliveryDateTimeEnd", kText},
      {"/takeout", kObject}, {"/takeout/takeoutDateTime", kText}, {"/indoor", kObject}, {"/indoor/mode", kText},
      {"/indoor/table", kText}, {"/customer", kObject}, {"/customer/name", kText}, {"/customer/id", kText},
      {"/customer/documentNumber", kText}, {"/customer/ordersCountOnMerchant", kInt}, {"/customer/phone", kObject},
      {"/customer/phone/number", kText}, {"/customer/phone/localizer", kText},
      {"/customer/billingAddress", kObject}, {"/customer/billingAddress/streetName", kText},
      {"/customer/billingAddress/district", kText}, {"/customer/billingAddress/zipCode", kText},
      {"/delivery", kObject}, {"/delivery/deliveredBy", kText}, {"/delivery/description", kText},
      {"/delivery/pickupCode", kText}, {"/delivery/deliveryAddress", kObject},
      {"/delivery/deliveryAddress/streetName", kText}, {"/delivery/deliveryAddress/streetNumber", kText},
      {"/delivery/deliveryAddress/neighborhood", kText}, {"/delivery/deliveryAddress/city", kText},
      {"/delivery/deliveryAddress/state", kText}, {"/delivery/deliveryAddress/reference", kText},
      {"/delivery/deliveryAddress/complement", kText}, {"/delivery/deliveryAddress/postalCode", kText},
      {"/total", kObject}, {"/total/subTotal", kNumber}, {"/total/deliveryFee", kNumber}, {"/total/orderAmount", kNumber},
      {"/items", kArray}, {"/items/0", kObject}, {"/items/0/id", kText}, {"/items/0/name", kText},
      {"/items/0/externalCode", kText}, {"/items/0/observations", kText}, {"/items/0/unit", kText},
      {"/items/0/sellingMode", kText}, {"/items/0/type", kText}, {"/items/0/quantity", kNumber},
      {"/items/0/unitPrice", kNumber}, {"/items/0/totalPrice", kNumber}, {"/items/0/price", kNumber},
      {"/items/0/options", kArray}, {"/items/0/subItems", kArray}, {"/items/0/customizations", kArray},
      {"/items/0/options/0/options/0/price", kNumber}, {"/payments", kObject}, {"/payments/methods", kArray},
      {"/payments/methods/0", kObject}, {"/payments/methods/0/method", kText}, {"/payments/methods/0/type", kText},
      {"/payments/methods/0/value", kNumber}, {"/payments/methods/0/prepaid", kBool},
      {"/payments/methods/0/cash", kObject}, {"/payments/methods/0/cash/changeFor", kNumber},
      {"/payments/methods/0/card", kObject}, {"/payments/methods/0/card/brand", kText}, {"/benefits", kArray},
      {"/benefits/0/value", kNumber}, {"/benefits/0/sponsorshipValues", kArray},
      {"/benefits/0/sponsorshipValues/0/name", kText}, {"/benefits/0/sponsorshipValues/0/value", kNumber},
      {"/additionalFees", kArray}, {"/additionalFees/0/type", kText}, {"/additionalFees/0/value", kNumber},
  };
  // Picks a value close to the right one, such as "12" for a number or "true" for a boolean, so a
  // parser that quietly converts would be caught.
  auto wrong = [](Kind k) -> core::Json {
    switch (k) {
      case kText: return 12;
      case kNumber: return "12";
      case kInt: return 3.5;  // a fraction where a whole number is read
      case kBool: return "true";
      case kArray: return core::Json::object();
      case kObject: return core::Json::array();
    }
    // Each enumerator returns above; this line only gives the lambda a result on the path after
    // the switch.
    return nullptr;
  };
  // The base order holds every object and array the keys run through.
  const auto base = core::Json::parse(R"({"items":[{"name":"x","options":[{"name":"y","options":[{"name":"z"}]}]}],
      "payments":{"methods":[{"method":"CASH","cash":{},"card":{}}]},"benefits":[{"sponsorshipValues":[{}]}],
      "additionalFees":[{}],"customer":{"phone":{},"billingAddress":{}},"delivery":{"deliveryAddress":{}},
      "schedule":{},"takeout":{},"indoor":{},"total":{}})");
  // The untouched base must parse first. Otherwise the failures in the loop could come from the
  // base and prove nothing about the key.
  ASSERT_TRUE(ParseIFoodOrder(base.dump()));
  for (const auto& [key, kind] : keys) {
    // A fresh copy for each key keeps one wrong value in the document at a time.
    core::Json doc = base;
    // Indexing by pointer adds a missing last member, so the base needs only the containers. An
    // object on the path is replaced whole, along with what it held.
    doc[core::Json::json_pointer(key)] = wrong(kind);
    auto got = ParseIFoodOrder(doc.dump());
    ASSERT_FALSE(got) << key;
    EXPECT_TRUE(got.error().message().starts_with("parse order: json: cannot ")) << key << ": " << got.error().message();
  }
}

TEST(ParseIFoodOrder, BadDocuments) {
  struct Case {
    std::string name;
    std::string doc;
    std::string error;  // the whole message, or its start when it ends in "*"
  };
  // The order count of 2.0 fails although its value is whole: the way the number is written
  // decides. 1e400 is valid JSON but lies above the largest double, about 1.8e308.
  const std::vector<Case> cases{
      {"not JSON", "pedido", "parse order: invalid character 'p' looking for beginning of value"},
      {"truncated", R"({"id":"1")", "parse order: unexpected end of JSON input"},
      {"empty", "", "parse order: unexpected end of JSON input"},
      {"an array as the document", "[]", "parse order: json: cannot unmarshal array into an order of type object"},
      {"a number beyond the double range", R"({"total":{"subTotal":1e400}})", "parse order: json: number 1e400 out of range"},
      {"a fraction in the order count", R"({"customer":{"ordersCountOnMerchant":2.0}})", "parse order: json: cannot *"},
      {"a text entry among the items", R"({"items":["x"]})",
       "parse order: json: cannot unmarshal string into an entry of \"items\" of type object"},
      {"a number entry among the options", R"({"items":[{"name":"x","options":[1]}]})", "parse order: json: cannot *"},
      {"a text entry among the methods", R"({"payments":{"methods":["PIX"]}})", "parse order: json: cannot *"},
  };
  for (const auto& c : cases) {
    auto got = ParseIFoodOrder(c.doc);
    ASSERT_FALSE(got) << c.name;
    // The star is a marker of the table and is cut off before the comparison, so only the start of
    // the message is fixed.
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(got.error().message().starts_with(c.error.substr(0, c.error.size() - 1)))
          << c.name << ": " << got.error().message();
    } else {
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

// Nested options down to the reader's depth limit parse on a worker thread; one level more is a
// clean error.
TEST(ParseIFoodOrder, DeepNestingAndManyItems) {
  // {"items":[ then one {"options":[ per level: two JSON levels each.
  auto nested = [](int depth) {
    // The outer object and the items array take two levels and each item with its options takes
    // two more. A depth of 10000 gives 4999 items and 10002 gives 5000; an odd depth would be
    // rounded down.
    const int levels = (depth - 2) / 2;
    std::string doc = R"({"items":[)";
    for (int i = 0; i < levels; ++i) doc += R"({"name":"n","options":[)";
    for (int i = 0; i < levels; ++i) doc += "]}";
    doc += "]}";
    return doc;
  };
  // A result needs a value before the worker runs, so both start as failures. If the worker did
  // not assign at_limit, the assertion below would fail with "not run".
  core::Result<ParsedOrder> at_limit = core::Fail("not run");
  core::Result<ParsedOrder> beyond = core::Fail("not run");
  std::thread worker([&] {
    at_limit = ParseIFoodOrder(nested(10000));
    beyond = ParseIFoodOrder(nested(10002));
  });
  // Joining comes before the results are read, so the worker's writes are complete and visible.
  // The assertions run on the test's own thread, where a fatal one can end the test.
  worker.join();
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  ASSERT_EQ(at_limit->Lines.size(), 4999u);
  EXPECT_EQ(at_limit->Lines[0].Tipo, "P");
  EXPECT_EQ(at_limit->Lines[1].Tipo, "C");
  EXPECT_EQ(at_limit->Lines.back().Tipo, "D");
  // The 4999 lines form one chain, each the child of the line before. The last has index 4998,
  // hence parent 4997.
  EXPECT_EQ(at_limit->Lines.back().ParentIndex, 4997);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "parse order: exceeded max depth");

  // Breadth instead of depth: the items are siblings, so even the last must have no parent.
  std::string many = R"({"items":[)";
  for (int i = 0; i < 100000; ++i) many += (i ? "," : "") + std::string(R"({"name":"i","totalPrice":1})");
  many += "]}";
  auto got = ParseIFoodOrder(many);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Lines.size(), 100000u);
  EXPECT_EQ(got->Lines.back().ParentIndex, -1);
}

TEST(ParseIFoodOrder, LogsOneDebugLine) {
  // The capture must exist before the parse, or the line would be written before anything collects
  // it.
  testsupport::LogCapture capture;
  ASSERT_TRUE(ParseIFoodOrder(ReadIFoodFixture("delivery_benefits")));
  auto line = capture.log.FindJson("msg", "pedido parseado");
  ASSERT_TRUE(line) << capture.log.Text();
  EXPECT_EQ((*line)["level"], "DEBUG");
  EXPECT_EQ((*line)["component"], "ifood");
  EXPECT_EQ((*line)["display_id"], "4821");
  EXPECT_EQ((*line)["order_type"], "ENTREGAR");
  EXPECT_DOUBLE_EQ((*line)["order_total"].get<double>(), 82.99 + 10.0);
  // Counts lines and not top-level items: pizza, crust and soft drink. The payment count likewise
  // includes the voucher.
  EXPECT_EQ((*line)["item_count"], 3);
  EXPECT_EQ((*line)["payment_count"], 2);
  EXPECT_EQ(capture.log.FindAll("pedido parseado").size(), 1u);
}

// Unlike the order type in the parser, this mark is compared without trimming or changing case.
// Broken JSON and unexpected types give false instead of an error, so a caller cannot tell them
// from an unmarked order.
TEST(IsIFoodOffPlatform, OnlyTheExactMark) {
  const std::vector<std::pair<std::string, bool>> cases{
      {R"({"additionalInfo":{"metadata":{"orderType":"OFF_PLATFORM"}}})", true},
      {R"({"id":1,"additionalInfo":{"metadata":{"orderType":"OFF_PLATFORM"}}})", true},  // other keys not read
      {R"({"additionalInfo":{"metadata":{"orderType":"off_platform"}}})", false},
      {R"({"additionalInfo":{"metadata":{"orderType":" OFF_PLATFORM"}}})", false},
      {R"({"additionalInfo":{"metadata":{"orderType":1}}})", false},
      {R"({"additionalInfo":{"metadata":"OFF_PLATFORM"}})", false},
      {R"({"additionalInfo":null})", false},
      {R"([])", false},
      {"{", false},
      {"", false},
  };
  for (const auto& [doc, want] : cases) EXPECT_EQ(IsIFoodOffPlatform(doc), want) << doc;
  // The ordinary fixtures must stay unmarked, which guards against a check that answers true too
  // easily.
  for (const auto& name : testsupport::IFoodFixtureNames()) EXPECT_FALSE(IsIFoodOffPlatform(ReadIFoodFixture(name))) << name;
}

TEST(IFoodOrderGenerator, MakesDistinctOrdersTheParserReads) {
  testsupport::IFoodOrderGenerator gen({.seed = 3});
  std::set<std::string> ids;
  for (int i = 0; i < 300; ++i) {
    auto o = gen.Next();
    // The insertion reports false for an id already in the set, so a repeat among the 300 orders
    // shows at once.
    EXPECT_TRUE(ids.insert(o.id).second) << o.id;
    auto got = ParseIFoodOrder(o.json);
    ASSERT_TRUE(got) << got.error().message() << "\n" << o.json;
    EXPECT_EQ(got->Header.DisplayID, o.display_id);
    // The generator states its own counts, which must match what the parser makes of its JSON. An
    // item count here means lines after flattening.
    EXPECT_EQ(static_cast<int>(got->Lines.size()), o.item_count) << o.json;
    EXPECT_EQ(static_cast<int>(got->Payments.size()), o.payment_count) << o.json;
  }
  testsupport::IFoodOrderGenerator again({.seed = 3});
  testsupport::IFoodOrderGenerator other({.seed = 4});
  const auto first = again.Next();
  // The same seed must give the same first document byte for byte, so a failing run can be
  // repeated. Another seed must lead to another id.
  EXPECT_EQ(first.json, testsupport::IFoodOrderGenerator({.seed = 3}).Next().json);
  EXPECT_NE(first.id, other.Next().id);
}

}  // namespace
}  // namespace quintaro::ifood
