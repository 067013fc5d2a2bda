/*
 * Runs the shared account-following check on the Delivery Direto manager with empty dependencies,
 * so no database and no worker take part.
 */
#include "platform/deliverydiretoruntime/manager.hpp"

#include <gtest/gtest.h>

#include "platform/platformruntime/family_test_util.hpp"

namespace quintaro::deliverydiretoruntime {
namespace {

TEST(DeliveryDiretoRuntime, WithoutAStoreAccountsFollowTheStoreWithClientsAndProvidersOnly) {
  config::DeliveryDiretoConfig base{
      .BaseURL = "http://127.0.0.1:9", .MerchantID = "m", .Username = "u", .Password = "p"};
  auto changed = base;
  changed.MerchantID = "m-2";
  platformruntime::testutil::CheckAccountsFollowTheStore<Manager>(
      kCode, base, changed, WorkerDeps{},
      [](const config::DeliveryDiretoConfig& got, const config::DeliveryDiretoConfig& want) {
        // MerchantID is enough to tell the settings apart: it is the one field in which `base` and
        // `changed` differ.
        return got.MerchantID == want.MerchantID;
      });
}

}  // namespace
}  // namespace quintaro::deliverydiretoruntime
