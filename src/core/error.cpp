/*
 * Builds errors as immutable nodes that share ownership of their causes, so wrapping copies the
 * text but not the cause nodes. Identity is a node's address, which Is searches for through the
 * causes.
 */
#include "core/error.hpp"

namespace quintaro::core {

const Error ErrCanceled{"context canceled"};
const Error ErrDeadlineExceeded{"context deadline exceeded"};

Error::Error(std::string message) : node_(std::make_shared<Node>(Node{std::move(message), {}})) {}

// Depth-first search that counts the starting node itself, so an error always matches itself; text
// is not compared.
bool Error::Contains(const Node* node, const Node* target) {
  if (node == target) return true;
  for (const auto& c : node->causes) {
    if (Contains(c.get(), target)) return true;
  }
  return false;
}

bool Error::Is(const Error& target) const { return Contains(node_.get(), target.node_.get()); }

std::vector<Error> Error::Causes() const {
  std::vector<Error> out;
  out.reserve(node_->causes.size());
  for (const auto& c : node_->causes) out.push_back(Error(c));
  return out;
}

Error Wrap(std::string_view context, const Error& cause) {
  std::string msg;
  msg.reserve(context.size() + 2 + cause.message().size());
  msg.append(context).append(": ").append(cause.message());
  // Holding the cause's own node, rather than a copy, keeps the sentinel findable.
  return Error(std::make_shared<Error::Node>(Error::Node{std::move(msg), {cause.node_}}));
}

Error Join(const Error& a, const Error& b, std::string_view separator) {
  std::string msg = a.message();
  msg.append(separator).append(b.message());
  return Error(std::make_shared<Error::Node>(Error::Node{std::move(msg), {a.node_, b.node_}}));
}

}  // namespace quintaro::core
