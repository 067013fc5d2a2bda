/*
 * Runs the shared account-reconcile check on this Manager with empty WorkerDeps, so no store or
 * settings writer takes part. The two configurations differ only in Username, which is also the
 * one field the comparison lambda examines.
 */
#include "platform/deliverymuchruntime/manager.hpp"

#include <gtest/gtest.h>

#include "platform/platformruntime/family_test_util.hpp"

namespace quintaro::deliverymuchruntime {
namespace {

TEST(DeliveryMuchRuntime, WithoutAStoreAccountsFollowTheStoreWithClientsAndProvidersOnly) {
  config::DeliveryMuchConfig base{.BaseURL = "http://127.0.0.1:9", .Username = "u", .Password = "p"};
  auto changed = base;
  changed.Username = "u-2";
  platformruntime::testutil::CheckAccountsFollowTheStore<Manager>(
      kCode, base, changed, WorkerDeps{},
      [](const config::DeliveryMuchConfig& got, const config::DeliveryMuchConfig& want) {
        return got.Username == want.Username;
      });
}

}  // namespace
}  // namespace quintaro::deliverymuchruntime
