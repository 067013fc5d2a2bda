/*
 * Runs small order documents through ParseOrder and checks the lines and payments that come back,
 * then checks two lookup tables directly. A table row pairs a platform code with a document and a
 * check, and the code matters because it selects the flags that change how payments are named and
 * whether store cards are filled in. Expected values are exact, so a change to trimming, letter
 * case, fallback order or length limits shows up here. Rows share no state and can be added in any
 * position.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/opendelivery/internal.hpp"
#include "platform/opendelivery/parser.hpp"

namespace quintaro::opendelivery {
namespace {

using domain::ParsedOrder;

TEST(OrderLines, EdgeCases) {
  struct Case {
    std::string name;
    std::string code;
    std::string doc;
    // Receives the parsed order only after the loop has seen the parse succeed, so a check can
    // read fields without testing for an error.
    std::function<void(const ParsedOrder&)> check;
  };
  const std::vector<Case> cases{
      {"a quantity given as text, a price per unit", "TD",
       R"({"items":[{"name":"A","quantity":" 2 ","unitPrice":{"value":10}},{"name":"B","quantity":0,"unitPrice":{"value":3}},
                    {"name":"C","quantity":null,"totalPrice":{"value":0},"unitPrice":{"value":4}}]})",
       [](const ParsedOrder& o) {
         // The count is asserted first because an ASSERT leaves the check at once, and indexing a
         // shorter vector would be undefined behaviour.
         ASSERT_EQ(o.Lines.size(), 3u);
         EXPECT_EQ(o.Lines[0].Quant, 2);
         // Text quantity " 2 " is trimmed and read as 2, and with no total given the line is worth
         // 2 x 10 = 20.
         EXPECT_EQ(o.Lines[0].Valor, 20);
         // Zero is not kept as a quantity: it becomes 1, so the line is still worth one unit price
         // of 3.
         EXPECT_EQ(o.Lines[1].Quant, 1);
         EXPECT_EQ(o.Lines[1].Valor, 3);
         // A total of 0 does not win over a unit price, and a null quantity counts as one, giving
         // 4.
         EXPECT_EQ(o.Lines[2].Valor, 4);
       }},
      {"assembly codes on products only", "TD",
       R"({"items":[{"name":"A","externalCode":" 123-M4 ","options":[{"name":"B","externalCode":"123-M4"}]},
                    {"name":"C","externalCode":"123-M0"}]})",
       [](const ParsedOrder& o) {
         ASSERT_EQ(o.Lines.size(), 3u);
         // The trimmed code "123-M4" splits into menu code 123 and assembly code 4.
         EXPECT_EQ(o.Lines[0].CodCardapio, 123);
         EXPECT_EQ(o.Lines[0].CodMontagem, 4);
         // The option carries the same "123-M4" as its product, yet neither half is taken from it.
         EXPECT_EQ(o.Lines[1].CodCardapio, std::nullopt);
         EXPECT_EQ(o.Lines[1].CodMontagem, std::nullopt);
         EXPECT_EQ(o.Lines[2].CodCardapio, std::nullopt);  // an assembly code of 0 is no code
       }},
      {"nested options and weight", "TD",
       R"({"items":[{"name":"A","options":[{"name":"B","options":[{"name":"C"}]}]},
                    {"name":"K","unit":" Kg ","options":[{"name":"K1","unit":"kg"}]},
                    {"name":"S","sellingMode":"by_weight"},{"name":"T","type":"scale"},{"name":"U","unit":"un"}]})",
       [](const ParsedOrder& o) {
         std::vector<std::pair<std::string, int>> got;
         // Options are flattened into the same vector right after their parent, so ParentIndex is
         // a position in Lines and -1 marks a top-level item.
         for (const auto& l : o.Lines) got.emplace_back(l.Tipo, l.ParentIndex);
         // Depth decides the type of an option: B under A is "C" with parent 0, and C under B is
         // "D" with parent 1. Weight, found through unit, sellingMode or type, turns only
         // top-level items into "K"; K1 has unit "kg" but stays "C" under index 3.
         const std::vector<std::pair<std::string, int>> want{{"P", -1}, {"C", 0}, {"D", 1}, {"K", -1}, {"C", 3},
                                                             {"K", -1}, {"K", -1}, {"P", -1}};
         EXPECT_EQ(got, want);
       }},
      {"empty entries are skipped unless they hold options", "TD",
       R"({"items":[{"name":" ","externalCode":" "},null,{"externalCode":" 99 "},{"id":"x","options":[{"name":"O"}]}]})",
       [](const ParsedOrder& o) {
         ASSERT_EQ(o.Lines.size(), 3u);
         // With no name, the trimmed external code stands in for it.
         EXPECT_EQ(o.Lines[0].Nome, "99");
         // This entry has neither name nor external code, but dropping it would orphan its option,
         // so it stays under a default name.
         EXPECT_EQ(o.Lines[1].Nome, "Item");
         EXPECT_EQ(o.Lines[1].IDItemPlataforma, "x");
         // The parent is the fourth entry of the document but the second line kept, so the index
         // is 1 and not 3.
         EXPECT_EQ(o.Lines[2].ParentIndex, 1);
       }},
      {"ids from uniqueId, notes and names cut", "TD",
       R"({"items":[{"id":" ","uniqueId":" u-1 ","name":")" + std::string(300, 'n') + R"(","specialInstructions":"  x  "}]})",
       [](const ParsedOrder& o) {
         // A blank id counts as missing, which lets uniqueId take its place after trimming.
         EXPECT_EQ(o.Lines[0].IDItemPlataforma, "u-1");
         EXPECT_EQ(o.Lines[0].Nome.size(), 255u);
         EXPECT_EQ(o.Lines[0].Obs, "x");
       }},
      {"an item discount grown back into its line", "TD",
       R"({"items":[{"id":"a","name":"A","totalPrice":{"value":20}},{"id":"a","name":"A2","totalPrice":{"value":10}},
                    {"id":"b","name":"B","totalPrice":{"value":5}}],
          "discounts":[{"target":" item ","targetId":"a","amount":{"value":3}},{"target":"ITEM","targetId":"a","amount":{"value":2}},
                       {"target":"ITEM","targetId":"zz","amount":{"value":0}},{"target":"CART","targetId":"b","amount":{"value":9}}],
          "total":{"itemsPrice":{"value":40}}})",
       [](const ParsedOrder& o) {
         // The lines add up to 35 and the items price is 40; the gap of 5 is the two item
         // discounts 3 + 2, so the line goes from 20 to 25. The target is matched after trimming
         // and without regard to case, and the CART discount leaves line "b" at 5.
         EXPECT_EQ(o.Lines[0].Valor, 25);  // only the first line with that id
         EXPECT_EQ(o.Lines[1].Valor, 10);
         EXPECT_EQ(o.Lines[2].Valor, 5);
       }},
      {"no gross-up when the items price already matches the lines", "TD",
       R"({"items":[{"id":"a","name":"A","totalPrice":{"value":35}}],
          "discounts":[{"target":"ITEM","targetId":"a","amount":{"value":5}}],"total":{"itemsPrice":{"value":35}}})",
       [](const ParsedOrder& o) { EXPECT_EQ(o.Lines[0].Valor, 35); }},
      {"payment names from methodInfo, the method table and the legacy code", "BD",
       R"({"payments":{"methods":[
            {"method":"OTHER","methodInfo":"OTHER|Keeta","value":1},
            {"method":"CREDIT","type":"PENDING","brand":"VISA","card":{"brand":"Elo"},"value":2},
            {"name":"Vale","code":"VR","value":3},
            {"method":"meal_voucher","type":"prepaid","value":4,"name":"Ticket"}]}})",
       [](const ParsedOrder& o) {
         ASSERT_EQ(o.Payments.size(), 4u);
         // This platform code turns on composed names: the method is followed by ONL or OFF and
         // then the brand. No type is given here, which yields ONL, and methodInfo does not affect
         // the name.
         EXPECT_EQ(o.Payments[0].Nome, "OTHERONL");
         // PENDING gives OFF, and the suffix uses the brand beside the method, while Bandeira
         // below prefers the one inside card.
         EXPECT_EQ(o.Payments[1].Nome, "CREDITOFFVISA");
         EXPECT_EQ(o.Payments[1].Code, "CREDITOFFVISA");
         EXPECT_EQ(o.Payments[1].Bandeira, "Elo");
         EXPECT_EQ(o.Payments[2].Nome, "Vale");  // no method: name and code kept
         EXPECT_EQ(o.Payments[2].Code, "VR");
         // The method keeps the letter case it came with, and its own name "Ticket" is not used in
         // the code.
         EXPECT_EQ(o.Payments[3].Code, "meal_voucherONL");
         EXPECT_EQ(o.Payments[3].Prepago, "S");
       }},
      {"payment names without the legacy code", "TD",
       R"({"payments":{"methods":[
            {"method":"OTHER","methodInfo":" OTHER | Keeta ","value":1},
            {"method":"credit_debit","value":2},
            {"value":3},
            {"method":"PIX","methodInfo":"|","name":"Pix da loja","value":4},
            {"method":"CASH","methodInfo":"DINHEIRO","value":5},
            {"method":"WALLET","value":6,"brand":"PicPay"}]}})",
       [](const ParsedOrder& o) {
         // Each pair is name, then code. The half of methodInfo after the pipe becomes the name,
         // and a lone "|" has nothing to offer, so the entry's own name is used. Without a pipe,
         // "DINHEIRO" replaces the code while the name still comes from the method table. An
         // unknown method such as WALLET names itself.
         const std::vector<std::pair<std::string, std::string>> want{
             {"Keeta", "OTHER"}, {"Credito/Debito", "credit_debit"}, {"Outro", ""},
             {"Pix da loja", "PIX"}, {"Dinheiro", "DINHEIRO"}, {"WALLET", "WALLET"}};
         ASSERT_EQ(o.Payments.size(), want.size());
         for (std::size_t i = 0; i < want.size(); ++i) {
           EXPECT_EQ(o.Payments[i].Nome, want[i].first) << i;
           EXPECT_EQ(o.Payments[i].Code, want[i].second) << i;
         }
         EXPECT_EQ(o.Payments[5].Bandeira, "PicPay");
       }},
      {"prepaid for the order as text", "TD",
       R"({"payments":{"prepaid":"True","methods":[{"method":"CASH","value":1},{"method":"PIX","value":2}]}})",
       [](const ParsedOrder& o) {
         // One flag on the payments object, even as the text "True", marks both methods as
         // prepaid.
         EXPECT_EQ(o.Payments[0].Prepago, "S");
         EXPECT_EQ(o.Payments[1].Prepago, "S");
       }},
      {"prepaid per method", "TD",
       R"({"payments":{"prepaid":" 1","methods":[{"type":"prepaid","value":1},{"value":2},{"prepaid":true,"value":3}]}})",
       [](const ParsedOrder& o) {
         EXPECT_EQ(o.Payments[0].Prepago, "S");
         // The order-level text " 1" does not count as true, so a method that says nothing about
         // itself stays unpaid.
         EXPECT_EQ(o.Payments[1].Prepago, "N");
         EXPECT_EQ(o.Payments[2].Prepago, "S");
       }},
      {"change from cash first, then from the method", "TD",
       R"({"payments":{"methods":[{"method":"CASH","cash":{"changeFor":0},"changeFor":"50","value":1},
                                  {"method":"CASH","cash":{"changeFor":20},"changeFor":50,"value":1},
                                  {"method":"CASH","changeFor":-5,"value":1}]}})",
       [](const ParsedOrder& o) {
         // A cash.changeFor of 0 is treated as absent, so the text "50" on the method is read
         // instead.
         EXPECT_EQ(o.Payments[0].Troco, 50);
         EXPECT_EQ(o.Payments[1].Troco, 20);
         // Negative change is refused and leaves 0.
         EXPECT_EQ(o.Payments[2].Troco, 0);
       }},
      {"store cards: brands, card types and transactions", "MP",
       R"({"payments":{"methods":[
            {"method":"credit","card":{"brand":" Mastercard "},"transaction":{"acquirerDocument":"12.345.678/0001-90-999","nsu":" 9 ","authorizationCode":"x"}},
            {"method":"VOUCHER","brand":"sodexo"},
            {"method":"PIX"}]}})",
       [](const ParsedOrder& o) {
         ASSERT_EQ(o.Payments.size(), 3u);
         EXPECT_EQ(o.Payments[0].Bandeira, "02");
         EXPECT_EQ(o.Payments[0].TipoCartao, 1);
         // Punctuation is dropped and the first 14 digits are kept: the 17 digits of the input
         // lose their last three, 999.
         EXPECT_EQ(o.Payments[0].CNPJRede, "12345678000190");
         EXPECT_EQ(o.Payments[0].NSU, "9");
         EXPECT_EQ(o.Payments[1].Bandeira, "23");
         // VOUCHER still gets a brand code, but its card type stays 0, unlike credit, which gives
         // 1.
         EXPECT_EQ(o.Payments[1].TipoCartao, 0);
         EXPECT_EQ(o.Payments[2].Bandeira, "");
       }},
      {"store cards left alone when the methods do not read again", "MP",
       R"({"payments":{"methods":[{"method":"CREDIT","brand":"VISA","transaction":"x"}]}})",
       [](const ParsedOrder& o) {
         // Here transaction is text where an object is expected. The order itself still parses,
         // and the payment keeps the plain brand instead of a numeric code.
         EXPECT_EQ(o.Payments[0].Bandeira, "VISA");
         EXPECT_EQ(o.Payments[0].TipoCartao, 0);
       }},
  };
  for (const auto& c : cases) {
    auto got = ParseOrder(c.code, c.doc);
    // An ASSERT here ends the whole test, so the rows after a failed parse do not run; one inside
    // a check ends only that check.
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    SCOPED_TRACE(c.name);
    c.check(*got);
  }
}

// Brands are trimmed and matched whole, without regard to case: " MASTERCARD " is found, "master"
// is not and gets 99. A blank brand gives an empty code, which keeps "no brand" apart from
// "unknown brand".
TEST(OrderLines, CardBrandCodes) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"visa", "01"},      {" MASTERCARD ", "02"}, {"amex", "03"},    {"sorocard", "04"}, {"diners", "05"},
      {"Elo", "06"},       {"hipercard", "07"},    {"cabal", "09"},   {"banescard", "11"}, {"discover", "14"},
      {"good_card", "15"}, {"jcb", "18"},          {"sodexo", "23"},  {"vr_benefits", "26"}, {"ticket", "27"},
      {"", ""},            {"  ", ""},             {"master", "99"}, {"ALELO", "99"},
  };
  for (const auto& [brand, code] : cases) EXPECT_EQ(bandeiraSEFAZ(brand), code) << brand;
  // Method names ignore case but are not trimmed, so " PIX" misses the table and comes back
  // unchanged. Only an empty method becomes "Outro".
  for (const auto& [method, name] :
       std::vector<std::pair<std::string, std::string>>{{"pix", "PIX"},
                                                        {"CASH", "Dinheiro"},
                                                        {"Debit", "Debito"},
                                                        {"CREDIT", "Credito"},
                                                        {"food_voucher", "Vale Alimentacao"},
                                                        {"MEAL_VOUCHER", "Vale Refeicao"},
                                                        {"digital_wallet", "Carteira Digital"},
                                                        {" PIX", " PIX"},
                                                        {"", "Outro"}}) {
    EXPECT_EQ(mapODPaymentMethodName(method), name) << method;
  }
}

}  // namespace
}  // namespace quintaro::opendelivery
