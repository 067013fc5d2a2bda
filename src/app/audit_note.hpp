#pragma once
// A short way to build an audit entry in the order core:
//   AuditNote("confirm", ports::kAuditRequest, "platform confirm success").Code(200).Ms(elapsed)
#include <cstdint>
#include <string>
#include <string_view>

#include "ports/audit.hpp"

namespace quintaro::app {

class AuditNote {
 public:
  AuditNote(std::string_view acao, std::string_view direcao, std::string info) {
    e_.Acao = acao;
    e_.Direcao = direcao;
    e_.Info = std::move(info);
  }
  AuditNote& Order(std::string_view order, std::string_view platform) {
    e_.CodPedido = order;
    e_.Plataforma = platform;
    return *this;
  }
  AuditNote& Status(std::string_view from, std::string_view to) {
    e_.StatusDe = from;
    e_.StatusPara = to;
    return *this;
  }
  AuditNote& Ms(std::int64_t ms) {
    e_.DuracaoMS = ms;
    return *this;
  }
  AuditNote& Code(int status) {
    e_.StatusCode = status;
    return *this;
  }
  operator ports::AuditEntry() const { return e_; }

 private:
  ports::AuditEntry e_;
};

}  // namespace quintaro::app
