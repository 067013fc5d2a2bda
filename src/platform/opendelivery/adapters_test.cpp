/*
 * Exercises the per-platform payload adapters as text in, text out, and the dispatcher that picks
 * one by a two-letter code. Tables of documents pin the exact output, so key order, number
 * spelling and escaping count as much as the values. Separate tests cover the warning logged when
 * a price cannot be explained, and the routine that writes a locator and a discount into an
 * already parsed patch. The last test feeds broken or foreign input through the dispatcher and
 * expects the same bytes back. Cases share no state, so rows can be added or reordered freely.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "platform/opendelivery/fixtures_test_util.hpp"
#include "platform/opendelivery/internal.hpp"
#include "platform/opendelivery/parser.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::opendelivery {
namespace {

// Each row runs one adapter over a document and gives the document it must return ("=" for the
// input byte for byte).
TEST(PayloadAdapters, Rewrites) {
  struct Case {
    std::string name;
    // Holds the free functions under one signature; the row's string converts to a string_view
    // that is valid only during the call, and the result is a string of its own.
    std::function<std::string(std::string_view)> adapter;
    std::string in;
    std::string want;
  };
  // AD and DI both turn a numeric address number into text and strip the BR- prefix of the state,
  // but differ in detail. AD also makes displayId text and respells numbers, so 10.50 leaves as
  // 10.5 and 1e21 is written out in full. DI leaves displayId 88 a number and keeps spellings, so
  // 150.0 becomes the text 150.0 and 1.10 stays 1.10.
  const auto AD = adaptAmoDeliveryPayload;
  const auto DI = adaptDeliveryInBoxPayload;
  // KT blanks masked texts except the city and recomputes an option total as unit price times
  // quantity: 2.5 times 3 gives 7.5. A total already written as 7.50 counts as equal, so that
  // document keeps its bytes. 0.33333 times 3 is 0.99999, which rounds to 1 at four places.
  const auto KT = adaptKeetaPayload;
  // MC writes the document anew whenever it can read it, so its rows spell out the output even
  // where no value changes. A single payment of 100 on an order of 72.5 becomes value 72.5 with
  // changeFor 100, while 72.51 is close enough to stay. An item of 30 with options of 12 and 8
  // becomes 42, because the option with quantity 0.5 is left out.
  const auto MC = adaptMisterChefPayload;
  // QD works out option quantities. With an items price of 35, a unit price of 20 and one option
  // at 5, the remaining 15 gives quantity 3. With 32 the remaining 12 would need 2.4, so the
  // document is left alone. An option of quantity 2 on an item of quantity 2 is restated per unit,
  // as quantity 1 and total 3.
  const auto QD = adaptQueroDeliveryPayload;
  // Rewritten documents come out with sorted keys and no spaces, so an expected text has to be in
  // that form. Several unchanged rows carry odd spacing or a trailing zero on purpose: a needless
  // parse and write would alter them and fail the row.
  const std::vector<Case> cases{
      {"AD numbers to text, state code", AD,
       R"({"displayId":12345,"z":10.50,"delivery":{"deliveryAddress":{"number":7.5,"state":"BR-RS"}},"a":"<&>"})",
       R"({"a":"\u003c\u0026\u003e","delivery":{"deliveryAddress":{"number":"7.5","state":"RS"}},"displayId":"12345","z":10.5})"},
      {"AD big and tiny numbers without exponent", AD, R"({"displayId":1e21,"delivery":{"deliveryAddress":{"number":1e-7}}})",
       R"({"delivery":{"deliveryAddress":{"number":"0.0000001"}},"displayId":"1000000000000000000000"})"},
      {"AD state BR- alone", AD, R"({"delivery":{"deliveryAddress":{"state":"BR-"}}})",
       R"({"delivery":{"deliveryAddress":{"state":""}}})"},
      {"AD nothing to change", AD, R"({ "displayId":"1", "z": 10.50, "delivery":{"deliveryAddress":{"number":"7","state":"RS"}}})", "="},
      {"AD not an object", AD, "[1]", "="},
      {"AD unreadable", AD, "{\"displayId\":1", "="},
      {"DI number exactly as sent, display id kept", DI,
       R"({"displayId":88,"delivery":{"deliveryAddress":{"number":150.0,"state":"BR-MG"}},"v":1.10})",
       R"({"delivery":{"deliveryAddress":{"number":"150.0","state":"MG"}},"displayId":88,"v":1.10})"},
      {"DI without an address object", DI, R"({"delivery":{"deliveryAddress":[]},"x":1.0})", "="},
      {"DI nothing to change", DI, R"({"delivery":{"deliveryAddress":{"number":"1","state":"MG"}}})", "="},
      {"KT masked values blanked, the city kept", KT,
       R"({"customer":{"name":"Ana ***  ","phone":{"number":" ENC_x"}},
           "delivery":{"deliveryAddress":{"street":"ENC_1","number":7,"district":"Por PRIVACIDADE","city":"ENC_city",
                                          "complement":"ok","formattedAddress":"privacidade","postalCode":"ENC_","reference":"r"}},
           "extraInfo":" sem sal ~_ "})",
       R"({"customer":{"name":"Ana","phone":{"number":""}},"delivery":{"deliveryAddress":{"city":"ENC_city","complement":"ok","district":"","formattedAddress":"","number":7,"postalCode":"","reference":"r","street":""}},"extraInfo":"sem sal"})"},
      {"KT option total from unit and quantity", KT,
       R"({"items":[{"specialInstructions":"a~_b","options":[{"unitPrice":{"value":2.5},"quantity":3,"totalPrice":{"value":2.5},"specialInstructions":"~_"}]}]})",
       R"({"items":[{"options":[{"quantity":3,"specialInstructions":"","totalPrice":{"value":7.5},"unitPrice":{"value":2.5}}],"specialInstructions":"ab"}]})"},
      {"KT option total already right", KT,
       R"({"items":[{"options":[{"unitPrice":{"value":2.5},"quantity":3,"totalPrice":{"value":7.50}}]}]})", "="},
      {"KT option total rounded to four places", KT,
       R"({"items":[{"options":[{"unitPrice":{"value":0.33333},"quantity":3,"totalPrice":{}}]}]})",
       R"({"items":[{"options":[{"quantity":3,"totalPrice":{"value":1},"unitPrice":{"value":0.33333}}]}]})"},
      {"KT option without a numeric quantity", KT,
       R"({"items":[{"options":[{"unitPrice":{"value":2.5},"quantity":"3","totalPrice":{"value":2.5}}]}]})", "="},
      {"KT other payments named", KT,
       R"({"payments":{"methods":[{"method":" other ","methodInfo":"  "},{"method":"OTHER","methodInfo":"OTHER|Vale"},{"method":"OTHER","methodInfo":1}]}})",
       R"({"payments":{"methods":[{"method":" other ","methodInfo":"OTHER|Keeta"},{"method":"OTHER","methodInfo":"OTHER|Vale"},{"method":"OTHER","methodInfo":"OTHER|Keeta"}]}})"},
      {"KT nothing to change keeps every byte", KT, R"({ "extraInfo": "ok", "total": {"value": 10.50} })", "="},
      {"MC always writes", MC, R"({ "v": 10.50 })", R"({"v":10.5})"},
      {"MC address keys of its own", MC,
       R"({"delivery":{"deliveryAddress":{"street":" ","streetName":"Av. Brasil","streetNumber":"10","number":"","neighborhood":"Centro","state":"Minas Gerais - MG"}}})",
       R"({"delivery":{"deliveryAddress":{"district":"Centro","neighborhood":"Centro","number":"10","state":"MG","street":" ","streetName":"Av. Brasil","streetNumber":"10"}}})"},
      {"MC a tender moved into the change", MC,
       R"({"total":{"orderAmount":{"value":72.5}},"payments":{"methods":[{"method":"CASH","value":100}]}})",
       R"({"payments":{"methods":[{"changeFor":100,"method":"CASH","value":72.5}]},"total":{"orderAmount":{"value":72.5}}})"},
      {"MC a payment of the order amount kept", MC,
       R"({"total":{"orderAmount":{"value":72.5}},"payments":{"methods":[{"value":72.51}]}})",
       R"({"payments":{"methods":[{"value":72.51}]},"total":{"orderAmount":{"value":72.5}}})"},
      {"MC two methods never touched", MC,
       R"({"total":{"orderAmount":{"value":10}},"payments":{"methods":[{"value":100},{"value":1}]}})",
       R"({"payments":{"methods":[{"value":100},{"value":1}]},"total":{"orderAmount":{"value":10}}})"},
      {"MC a given change kept", MC,
       R"({"total":{"orderAmount":{"value":10}},"payments":{"methods":[{"value":"50","changeFor":"60"}]}})",
       R"({"payments":{"methods":[{"changeFor":"60","value":10}]},"total":{"orderAmount":{"value":10}}})"},
      {"MC whole options added to the item", MC,
       R"({"total":{"itemsPrice":{"value":50}},"items":[{"quantity":1,"unitPrice":{"value":30},"totalPrice":{"value":30},
            "options":[{"quantity":1,"totalPrice":{"value":12}},{"quantity":0.5,"totalPrice":{"value":8}}]}]})",
       R"({"items":[{"options":[{"quantity":1,"totalPrice":{"value":12}},{"quantity":0.5,"totalPrice":{"value":8}}],"quantity":1,"totalPrice":{"value":42},"unitPrice":{"value":30}}],"total":{"itemsPrice":{"value":50}}})"},
      {"MC items that add up are left", MC,
       R"({"total":{"itemsPrice":{"value":30}},"items":[{"quantity":1,"unitPrice":{"value":30},"totalPrice":{"value":30},"options":[{"totalPrice":{"value":12}}]}]})",
       R"({"items":[{"options":[{"totalPrice":{"value":12}}],"quantity":1,"totalPrice":{"value":30},"unitPrice":{"value":30}}],"total":{"itemsPrice":{"value":30}}})"},
      {"MC item without a total gets one", MC, R"({"items":[{"quantity":"2","unitPrice":{"value":5},"totalPrice":3,"options":[{"totalPrice":{"value":1}}]}]})",
       R"({"items":[{"options":[{"totalPrice":{"value":1}}],"quantity":"2","totalPrice":{"value":11},"unitPrice":{"value":5}}]})"},
      {"MC unreadable", MC, "{", "="},
      {"QD option stated for the whole item quantity", QD,
       R"({"items":[{"quantity":2,"totalPrice":{"value":26},"options":[{"quantity":2,"unitPrice":{"value":3},"totalPrice":{"value":6}}]}]})",
       R"({"items":[{"options":[{"quantity":1,"totalPrice":{"value":3},"unitPrice":{"value":3}}],"quantity":2,"totalPrice":{"value":26}}]})"},
      {"QD single choice rebuilt from the items price", QD,
       R"({"total":{"itemsPrice":{"value":35}},"items":[{"quantity":1,"unitPrice":{"value":20},"options":[{"unitPrice":{"value":5}}]}]})",
       R"({"items":[{"options":[{"quantity":3,"totalPrice":{"value":15},"unitPrice":{"value":5}}],"quantity":1,"totalPrice":{"value":35},"unitPrice":{"value":20}}],"total":{"itemsPrice":{"value":35}}})"},
      {"QD no whole quantity explains the price", QD,
       R"({"total":{"itemsPrice":{"value":32}},"items":[{"quantity":1,"unitPrice":{"value":20},"options":[{"unitPrice":{"value":5}}]}]})", "="},
      {"QD nothing to change", QD, R"({"items":[{"quantity":1,"totalPrice":{"value":3.0},"options":[{"quantity":1,"unitPrice":{"value":3},"totalPrice":{"value":3}}]}]})", "="},
      {"QD no items", QD, R"({"items":[],"v":1.0})", "="},
  };
  for (const auto& c : cases) {
    const std::string got = c.adapter(c.in);
    // The row name is the only hint to which case failed, because the loop goes on after a
    // mismatch.
    EXPECT_EQ(got, c.want == "=" ? c.in : c.want) << c.name;
  }
}

// Uses the same unexplainable price as the table, 32 against 20 plus options at 5, and looks at
// the log instead of the returned text, which is ignored here.
TEST(PayloadAdapters, QueroWarnsWhenTheTotalsDoNotAddUp) {
  testsupport::LogCapture capture;
  adaptQueroDeliveryPayload(
      R"({"total":{"itemsPrice":{"value":32}},"items":[{"quantity":1,"unitPrice":{"value":20},"totalPrice":{"value":20},"options":[{"unitPrice":{"value":5}}]}]})");
  auto line = capture.log.FindJson("msg", "QD: payload sem a quantidade escolhida das options; cupom pode divergir do cobrado");
  // Stops the test when the line is absent, since the checks below dereference it; the captured
  // text is printed to show what was logged instead.
  ASSERT_TRUE(line) << capture.log.Text();
  EXPECT_EQ((*line)["level"], "WARN");
  EXPECT_EQ((*line)["component"], "opendelivery");
  EXPECT_EQ((*line)["items_price"], 32);
  // The sum the adapter could reach is 20, the item's stated total, against the 32 of the items
  // price logged beside it.
  EXPECT_EQ((*line)["reconstruido"], 20);

  // The counterpart with 35: the quantity 3 explains the price exactly, so the warning must not
  // appear. A fresh capture keeps the line logged above out of this check.
  testsupport::LogCapture quiet;
  adaptQueroDeliveryPayload(
      R"({"total":{"itemsPrice":{"value":35}},"items":[{"quantity":1,"unitPrice":{"value":20},"options":[{"unitPrice":{"value":5}}]}]})");
  EXPECT_FALSE(quiet.log.FindJson("msg", "QD: payload sem a quantidade escolhida das options; cupom pode divergir do cobrado"));
}

TEST(PayloadAdapters, Food99Patch) {
  struct Case {
    std::string name;
    std::string obs;
    std::string doc;
    // The discount already in the patch before the call, needed to tell a replaced value from one
    // that was kept.
    double desconto_before;
    std::string localizador;
    double desconto;
  };
  // Readable discounts are summed and coupon payments taken off: 10 plus 5 less 5 gives 10, and 10
  // less 20 stops at 0 and replaces the earlier 3. An empty or unreadable list keeps the earlier
  // value, still rounded to cents, so 7.006 becomes 7.01. The locator is searched in any letter
  // case, as a word of its own followed by a colon and digits; a match without digits does not end
  // the search.
  const std::vector<Case> cases{
      {"locator, discounts and coupon", "x LOCALIZADOR :  778 y", R"({"discounts":[{"amount":{"value":10}},{"amount":{"value":5}}],
        "payments":{"methods":[{"method":"coupon","value":5}]}})", 0, "778", 10},
      {"coupon beyond the discount", "", R"({"discounts":[{"amount":{"value":10}}],"payments":{"methods":[{"method":"COUPON","value":20}]}})",
       3, "", 0},
      {"rounded half away from zero", "", "{}", 3.14159, "", 3.14},
      {"rounded up", "", R"({"discounts":[{"amount":{"value":0.125}}]})", 0, "", 0.13},
      {"the word inside another word is no locator", "xlocalizador: 12", "{}", 1, "", 1},
      {"no digits", "localizador: abc localizador:9", "{}", 1, "9", 1},
      {"empty discounts keep the parsed value", "", R"({"discounts":[]})", 7, "", 7},
      {"unreadable discounts keep the parsed value", "", R"({"discounts":[{"amount":"5"}]})", 7, "", 7},
      {"an unreadable document", "Localizador:1", "x", 7.006, "1", 7.01},
  };
  for (const auto& c : cases) {
    domain::OpenDeliveryOrderPatch p;
    p.Observacao = c.obs;
    p.Desconto = c.desconto_before;
    // Changes the patch in place, reading the note from Observacao and the amounts from the
    // document. The two are independent: the unreadable document still yields its locator.
    adapt99FoodPatch(c.doc, p);
    EXPECT_EQ(p.Localizador, c.localizador) << c.name;
    // Compares within a few units of the last place, as cents such as 7.01 have no exact binary
    // form.
    EXPECT_DOUBLE_EQ(p.Desconto, c.desconto) << c.name;
  }
}

// Every adapter leaves what it cannot read alone, and the dispatcher only adapts its five codes.
TEST(PayloadAdapters, DispatchAndUnreadableInput) {
  const std::string doc = ReadODFixture("amodelivery");
  // Shows that the fixture really is changed by its adapter; otherwise the unchanged results on
  // the next line would prove nothing.
  EXPECT_NE(adaptPayload("AD", doc), doc);
  // The lower-case code is here because the lookup is case-sensitive.
  for (const char* code : {"TD", "99", "ad", "", "BD"}) EXPECT_EQ(adaptPayload(code, doc), doc) << code;
  for (const char* code : {"AD", "DI", "KT", "MC", "QD"}) {
    // Covers empty text, valid JSON that is no object, a cut-off object and an object with text
    // after it. For MC, which rewrites any readable object, equal bytes for the last one show that
    // trailing text makes the whole input unreadable.
    for (const char* bad : {"", "null", "[]", "\"x\"", "{\"a\":", "{} x"}) EXPECT_EQ(adaptPayload(code, bad), bad) << code;
  }
}

}  // namespace
}  // namespace quintaro::opendelivery
