// Decoding a Delivery Direto order document into its records (declared in internal.hpp).
#include <fmt/format.h>

#include "core/encoding.hpp"
#include "platform/deliverydireto/internal.hpp"

namespace quintaro::deliverydireto {

namespace {

// A JSON number literal: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool jsonNumber(std::string_view t) {
  // The position only moves forward, one part of the grammar at a time. An empty text fails at the
  // first digits() call.
  std::size_t i = 0;
  // Skips a run of digits and tells whether there was at least one, so "1." and "1e+" are refused.
  auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  // A leading zero stands alone: "07" stops after the 0 and the leftover 7 fails the final check,
  // while "0.5" goes on to the fraction.
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Leftover text refuses the whole literal, so "12 " and "12abc" fail although they begin with a
  // number.
  return i == t.size();
}

// Numbers, strings and null all come out as "value". ddID handles those three before it asks for a
// name, and decodeOrder names numbers and strings itself.
const char* kindName(RawJSON::Kind k) {
  switch (k) {
    case RawJSON::Kind::kBool: return "bool";
    case RawJSON::Kind::kArray: return "array";
    case RawJSON::Kind::kObject: return "object";
    default: return "value";
  }
}

std::vector<ddOption> readOptions(RawFields& f, const RawJSON* property) {
  std::vector<ddOption> out;
  for (const RawJSON& entry : f.Entries(property, "options")) {
    const RawJSON* o = f.Record(entry, "options");
    // A null record ends the loop and the options read so far are returned; the caller learns of a
    // failure from f, not from the vector. The other list readers work the same way.
    if (o == nullptr) break;
    ddOption opt;
    opt.id = ddID(f, o, "id");
    opt.name = f.Text(o, "name");
    opt.customCode = f.Text(o, "customCode");
    opt.amount = f.Num(o, "amount");
    opt.price = ddMoneyAt(f, o, "price");
    opt.unitPrice = ddMoneyAt(f, o, "unitPrice");
    out.push_back(std::move(opt));
  }
  return out;
}

std::vector<ddProperty> readProperties(RawFields& f, const RawJSON* parent) {
  std::vector<ddProperty> out;
  for (const RawJSON& entry : f.Entries(parent, "properties")) {
    const RawJSON* p = f.Record(entry, "properties");
    if (p == nullptr) break;
    // Decoded for their types only: the lines come from the options.
    (void)f.Text(p, "name");
    (void)f.Text(p, "priceCalculationType");
    (void)f.Text(p, "customCode");
    (void)f.Bool(p, "isFractional");
    // Only the options are kept, one entry for each property, even when its option list is empty.
    out.push_back(ddProperty{readOptions(f, p)});
  }
  return out;
}

// The description and "total" are read and dropped, as with a property's unused members; the
// line's sum is taken from "totalPrice".
ddItem readItem(RawFields& f, const RawJSON* it) {
  ddItem item;
  item.id = ddID(f, it, "id");
  item.name = f.Text(it, "name");
  (void)f.Text(it, "description");
  item.comments = f.Text(it, "comments");
  item.customCode = f.Text(it, "customCode");
  item.amount = f.Num(it, "amount");
  item.price = ddMoneyAt(f, it, "price");
  item.propertiesPrice = ddMoneyAt(f, it, "propertiesPrice");
  (void)ddMoneyAt(f, it, "total");
  item.totalPrice = ddMoneyAt(f, it, "totalPrice");
  item.properties = readProperties(f, it);
  return item;
}

// Unlike a plain item, a combo takes its sum from "total" and drops "propertiesPrice". Properties
// are read for the combo as a whole, not for its sub-items.
ddCompositeItem readComposite(RawFields& f, const RawJSON* c) {
  ddCompositeItem combo;
  combo.id = ddID(f, c, "id");
  combo.name = f.Text(c, "name");
  combo.comments = f.Text(c, "comments");
  combo.customCode = f.Text(c, "customCode");
  (void)f.Text(c, "priceCalculationType");
  combo.amount = f.Num(c, "amount");
  (void)ddMoneyAt(f, c, "propertiesPrice");
  combo.total = ddMoneyAt(f, c, "total");
  for (const RawJSON& entry : f.Entries(c, "items")) {
    const RawJSON* s = f.Record(entry, "items");
    if (s == nullptr) break;
    ddCompoSub sub;
    sub.id = ddID(f, s, "id");
    sub.name = f.Text(s, "name");
    sub.customCode = f.Text(s, "customCode");
    sub.amount = f.Num(s, "amount");
    sub.price = ddMoneyAt(f, s, "price");
    combo.items.push_back(std::move(sub));
  }
  combo.properties = readProperties(f, c);
  return combo;
}

}  // namespace

// Reads an id as text, whether the document writes it as a number or as a number in quotes: 77 and
// "77" both give 77. An absent or null member gives an empty string without an error, so a caller
// that needs an id must check for that.
std::string ddID(RawFields& f, const RawJSON* parent, std::string_view key) {
  // Once f holds an error no further id is read, and a missing parent counts as a missing id.
  if (parent == nullptr || f.err) return {};
  const RawJSON* v = parent->Find(key);
  if (v == nullptr) return {};
  switch (v->kind()) {
    case RawJSON::Kind::kNull:
      return {};
    case RawJSON::Kind::kNumber:
      return v->text();  // as written: an id past 64 bits keeps every digit
    case RawJSON::Kind::kString: {
      std::string s = v->StringValue();
      // The quoted text must be a number literal, so "A-1" and an empty string are failures, not
      // ids.
      if (jsonNumber(s)) return s;
      f.Fail(core::Error(fmt::format("json: invalid number literal {} in member \"{}\"", core::Quote(s), key)));
      return {};
    }
    default:
      f.Fail(core::Error(fmt::format("json: cannot unmarshal {} into member \"{}\" of type number", kindName(v->kind()), key)));
      return {};
  }
}

// Takes the "value" member of a money object. When none is read the amount is 0, so a missing
// price and a price of zero look the same to the caller.
ddMoney ddMoneyAt(RawFields& f, const RawJSON* parent, std::string_view key) {
  const RawJSON* m = f.Obj(parent, key);
  return ddMoney{f.Int(m, "value").value_or(0)};
}

// Failures are reported through f alone, and the order returned then may be partly filled. Check f
// before using the result.
ddOrder decodeOrder(RawFields& f, const RawJSON& root) {
  ddOrder o;
  if (!root.IsObject()) {
    // Numbers and strings are named here because kindName would call both "value", which is what a
    // null root is called.
    f.Fail(core::Error(fmt::format("json: cannot unmarshal {} into an order of type object",
                                   root.kind() == RawJSON::Kind::kNumber   ? "number"
                                   : root.kind() == RawJSON::Kind::kString ? "string"
                                                                           : kindName(root.kind()))));
    return o;
  }
  const RawJSON* r = &root;
  // Both ids go through ddID, so each may be empty; "sequentialId" is checked for its type and
  // dropped.
  o.id = ddID(f, r, "id");
  o.orderNumber = ddID(f, r, "orderNumber");
  (void)ddID(f, r, "sequentialId");
  o.created = f.Text(r, "created");
  o.status = f.Text(r, "status");
  o.type = f.Text(r, "type");
  o.notes = f.Text(r, "notes");
  o.isCanceled = f.Bool(r, "isCanceled");
  o.isOnlinePayment = f.Bool(r, "isOnlinePayment");
  o.isRegisteredInvoice = f.Bool(r, "isRegisteredInvoice");
  o.registeredDocument = f.Text(r, "registeredDocument");

  // An absent object leaves the record at its defaults. The values below are given by position, so
  // their order must follow the record's fields, and the same holds for the address, total,
  // payment and loyalty records.
  if (const RawJSON* c = f.Obj(r, "customer")) {
    o.customer = ddCustomer{ddID(f, c, "id"), f.Text(c, "firstName"), f.Text(c, "lastName"), f.Text(c, "telephone"),
                            f.Text(c, "document")};
  }
  if (const RawJSON* a = f.Obj(r, "address")) {
    o.address = ddAddress{f.Text(a, "street"),       f.Text(a, "number"), f.Text(a, "complement"),
                          f.Text(a, "reference_point"), f.Text(a, "neighborhood"), f.Text(a, "city"),
                          f.Text(a, "state"),        f.Text(a, "zipcode")};
  }
  if (const RawJSON* t = f.Obj(r, "total")) {
    // All six amounts are of one type, so the compiler would not notice two of them swapped.
    o.total = ddTotal{ddMoneyAt(f, t, "subtotal"), ddMoneyAt(f, t, "deliveryFee"), ddMoneyAt(f, t, "serviceFee"),
                      ddMoneyAt(f, t, "discount"), ddMoneyAt(f, t, "total"),       ddMoneyAt(f, t, "requiredChange")};
  }
  if (const RawJSON* p = f.Obj(r, "paymentMethod")) {
    o.paymentMethod =
        ddPaymentMethod{ddID(f, p, "paymentsId"), f.Text(p, "name"), f.Text(p, "cardBrand"), ddID(f, p, "creditcardsId")};
  }
  if (const RawJSON* s = f.Obj(r, "scheduledOrder")) o.scheduledDate = f.Text(s, "scheduledDate");
  // Items and combos go to separate lists, each in the document's order, and a null record ends
  // only its own loop.
  for (const RawJSON& entry : f.Entries(r, "items")) {
    const RawJSON* it = f.Record(entry, "items");
    if (it == nullptr) break;
    o.items.push_back(readItem(f, it));
  }
  for (const RawJSON& entry : f.Entries(r, "compositeItems")) {
    const RawJSON* c = f.Record(entry, "compositeItems");
    if (c == nullptr) break;
    o.compositeItems.push_back(readComposite(f, c));
  }
  if (const RawJSON* l = f.Obj(r, "loyaltyprogramReward")) {
    o.loyaltyprogramReward = ddLoyalty{f.Text(l, "benefitValue"), f.Text(l, "customCode")};
  }
  return o;
}

}  // namespace quintaro::deliverydireto
