#pragma once
// The log sink that feeds the shipper: a record becomes one logfmt line pushed into the transport.
// Like any structured-log handler it can carry attributes of its own (WithAttrs) and a dotted
// group path (WithGroup) that qualifies every key it writes, so "http" then "client" turns
// `status` into `http.client.status` on the server.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.hpp"

namespace quintaro::loki {

class Transport;

class Handler : public logging::Sink {
 public:
  // No transport: a handler that drops everything.
  Handler(std::shared_ptr<Transport> tr, logging::Level min);

  bool Enabled(logging::Level l) const;
  // A new handler: the same transport, minimum and group path, these attributes after its own.
  std::shared_ptr<Handler> WithAttrs(std::vector<logging::Attr> attrs) const;
  // A new handler whose group path ends in `name`; an empty name gives an equal handler.
  std::shared_ptr<Handler> WithGroup(std::string_view name) const;
  void Handle(const logging::Record& r) noexcept override;

  const std::string& group() const { return group_; }

  // The line Handle pushes for `r` (level text and logfmt line), without pushing it.
  std::string Encode(const logging::Record& r) const;

 private:
  std::shared_ptr<Transport> tr_;
  logging::Level min_;
  std::vector<logging::Attr> attrs_;
  std::string group_;
};

}  // namespace quintaro::loki
