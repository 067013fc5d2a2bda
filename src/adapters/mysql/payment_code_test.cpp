#include "adapters/mysql/payment_code.hpp"

#include <gtest/gtest.h>

namespace quintaro::mysql {
namespace {

TEST(PaymentCode, FoldsAccentsAndCase) {
  EXPECT_EQ(normalizePaymentCode("Crédito"), "CREDITO");
  EXPECT_EQ(normalizePaymentCode("cartão de débito"), "CARTAO DE DEBITO");
  EXPECT_EQ(normalizePaymentCode("Ção"), "CAO");
  EXPECT_EQ(normalizePaymentCode(" pix "), " PIX ");  // not trimmed here
  EXPECT_EQ(normalizePaymentCode("caf\xE9"), "CAF\xE9");  // not UTF-8: only upper-cased
  EXPECT_EQ(makePaymentKey("td", "Crédito"), makePaymentKey("TD", "CREDITO"));
  EXPECT_EQ(makePaymentKey("TD", "Crédito"), "TD|CREDITO");
}

TEST(PaymentCode, CashLike) {
  EXPECT_TRUE(cashLikeCode("dinheiro"));
  EXPECT_TRUE(cashLikeCode("PAGAMENTO EM DINHEIRO"));
  EXPECT_TRUE(cashLikeCode("Cash"));
  EXPECT_FALSE(cashLikeCode("CREDIT"));
  // The plain upper case, accents kept: an accented spelling is not cash.
  EXPECT_TRUE(cashLikeCode("pago em dinheiro na entrega"));
  EXPECT_FALSE(cashLikeCode("Dínheiro"));
  EXPECT_FALSE(cashLikeCode("CÁSH"));
}

}  // namespace
}  // namespace quintaro::mysql
