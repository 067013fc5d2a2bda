#pragma once
// The settings registry: one settings panel per platform code, and the platform catalogue with a
// flag telling which platforms have a panel.
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "ports/platform_settings.hpp"

namespace quintaro::platsettings {

using ports::Admin;
using ports::ListPlatformEntry;
using ports::normCode;
using ports::ToJSON;

class Registry final : public ports::PlatformSettingsReader {
 public:
  void Register(std::shared_ptr<Admin> panel);
  std::shared_ptr<Admin> Get(std::string_view code) const override;
  std::vector<std::string> RegisteredCodes() const;
  std::vector<ListPlatformEntry> ListWithCatalog() const override;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Admin>> byID_;
};

std::shared_ptr<Registry> NewRegistry();

}  // namespace quintaro::platsettings
