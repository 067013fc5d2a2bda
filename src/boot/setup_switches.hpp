/*
 * Lets the local API read and change four settings held by config::Setup through the store
 * interfaces it expects. Each getter and setter forwards straight to the one shared Setup object,
 * so no value is cached here and a setter's Result, error included, reaches the caller unchanged.
 */
#pragma once
// Setup.ini's four switches as the local API's switch stores.
#include <memory>

#include "adapters/httpapi/deps.hpp"
#include "config/setup.hpp"

namespace quintaro::boot {

class SetupSwitches final : public httpapi::AutoAcceptStore,
                            public httpapi::AlarmSoundStore,
                            public httpapi::SchedulingRoutingStore,
                            public httpapi::CustomerOrderCountStore {
 public:
  // `s` must not be null, because each getter and setter dereferences it.
  explicit SetupSwitches(std::shared_ptr<config::Setup> s) : s_(std::move(s)) {}
  bool GetAutoAccept() const override { return s_->GetAutoAccept(); }
  core::Result<void> SetAutoAccept(bool v) override { return s_->SetAutoAccept(v); }
  bool GetAlarmSound() const override { return s_->GetAlarmSound(); }
  core::Result<void> SetAlarmSound(bool v) override { return s_->SetAlarmSound(v); }
  bool RotearAgendamento() const override { return s_->RotearAgendamento(); }
  core::Result<void> SetRotearAgendamento(bool v) override { return s_->SetRotearAgendamento(v); }
  bool ExibirPedidosNaLoja() const override { return s_->ExibirPedidosNaLoja(); }
  core::Result<void> SetExibirPedidosNaLoja(bool v) override { return s_->SetExibirPedidosNaLoja(v); }

 private:
  std::shared_ptr<config::Setup> s_;
};

}  // namespace quintaro::boot
