/*
 * Stores each order through two independent routes: SaveOrder first hands the document to the
 * database saver, then writes it to a file under the configured folder, and a failure in the first
 * does not stop the second. Both routes use the cleaned platform, and an order with an empty
 * document, platform or id is dropped without a log line. Settings may change while saves run,
 * because each save copies them under a shared lock and works on its copies. The free functions at
 * the end forward to one Archive shared by the process.
 */
#include "logging/jsonarchive/archive.hpp"

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"

namespace quintaro::jsonarchive {

namespace fs = std::filesystem;

namespace {

// Looked up again for each message instead of being kept, so a default logger installed later is
// picked up by the next message.
logging::Logger Log() { return logging::WithComponent("jsonarchive"); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string sanitizePlatform(std::string_view p) {
  std::string up = core::TrimSpace(core::ToUpper(p));
  std::string out;
  // Works byte by byte, so a letter outside ASCII disappears whole: "cardápio" gives "CARDPIO". A
  // name with nothing left gives "", which makes SaveOrder skip the order.
  for (char c : up) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

std::string sanitizeFilename(std::string_view id) {
  std::string t = core::TrimSpace(id);
  for (auto& c : t) {
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|': case '\0':
        c = '_';
        break;
      default: break;
    }
  }
  // The cut comes after the replacements, which swap one byte for one byte and so never change the
  // length.
  return core::TruncateBytes(t, 200);
}

// Objects are edited as indented text, not rebuilt, which keeps their member order and number
// spelling: 12.50 stays 12.50. Text that does not parse, and bare strings, numbers or null, come
// back byte for byte.
std::string injectAndFormat(std::string_view doc, std::string_view platform) {
  auto parsed = core::RawJSON::Parse(doc);
  if (!parsed) return std::string(doc);
  std::string quoted = core::QuoteJSON(platform, false);
  if (parsed->IsArray()) {
    auto wrapped = core::RawJSON::Object();
    wrapped.Put("delivery-platform", core::RawJSON::String(platform));
    wrapped.Put("data", std::move(*parsed));
    return wrapped.Indent("    ", true);
  }
  if (!parsed->IsObject()) return std::string(doc);
  std::string text = parsed->Indent("    ", false);
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i >= text.size() || text[i] != '{') return std::string(doc);
  std::size_t j = i + 1;
  while (j < text.size() && IsBlank(text[j])) ++j;
  std::string head = text.substr(0, i + 1);
  // An empty object must not get a comma after the new member, or the result would be invalid
  // JSON. With members present, the text after '{' already starts with its own line break and
  // indent, so it is appended unchanged after the comma.
  if (j < text.size() && text[j] == '}') {
    return head + "\n    \"delivery-platform\": " + quoted + "\n" + text.substr(j);
  }
  return head + "\n    \"delivery-platform\": " + quoted + "," + text.substr(i + 1);
}

std::string MonthFolder(core::SysTime t) {
  auto c = core::ToLocal(t);
  return fmt::format("{:02d}{:04d}", c.month, c.year);
}

void Archive::Configure(std::string_view folder) {
  std::unique_lock lk(mu_);
  folder_ = core::TrimSpace(folder);
}

void Archive::ConfigureDB(DBSaver saver) {
  std::unique_lock lk(mu_);
  saver_ = std::move(saver);
}

void Archive::SaveOrder(std::string_view platform_in, std::string_view order_in, std::string_view doc) const {
  std::string folder;
  DBSaver saver;
  {
    // Held only for the two copies: the saver and the disk can be slow, and a Configure call would
    // otherwise wait for them.
    std::shared_lock lk(mu_);
    folder = folder_;
    saver = saver_;
  }
  if (doc.empty()) return;
  std::string platform = sanitizePlatform(platform_in);
  std::string order_id = core::TrimSpace(order_in);
  if (platform.empty() || order_id.empty()) return;

  if (saver) {
    // The saver runs on the caller's thread with a deadline of its own, ten seconds from now, not
    // tied to any request. It gets the trimmed order id and the untouched document; the file name
    // replacements come later and affect the file alone.
    auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), std::chrono::seconds(10));
    auto r = saver(ctx, platform, order_id, doc);
    cancel();
    if (!r) {
      Log().Warn("falha ao gravar histórico no banco", {{"table", "ifoodpedidosjson"},
                                                        {"platform", platform},
                                                        {"order_id", order_id},
                                                        {"err", r.error()},
                                                        {"code", "JSONARCHIVE_DB_FAIL"}});
    }
  }

  // Checked after the database step, so an archive without a folder still writes rows.
  if (folder.empty()) return;
  std::string safe = sanitizeFilename(order_id);
  if (safe.empty()) return;
  // The month is that of the save, taken from the injected clock, not a date read from the order.
  fs::path dir = fs::path(folder) / MonthFolder(clock_.Now());
  // Order documents carry the customer's name, phone, address and tax id: the folders the archive makes and
  // its files are the program user's alone.
  if (auto r = core::MakeDirs(dir.string(), core::kPrivateDirMode); !r) {
    Log().Warn("falha ao criar diretório — arquivo não gravado", {{"dir", dir.string()},
                                                                  {"platform", platform},
                                                                  {"order_id", order_id},
                                                                  {"err", r.error()},
                                                                  {"code", "JSONARCHIVE_MKDIR_FAIL"}});
    return;
  }
  fs::path path = dir / fmt::format("({}){}.txt", platform, safe);
  std::string content = injectAndFormat(doc, platform);
  if (auto r = core::WriteFileAtomically(path.string(), content, {.mode = core::kPrivateFileMode}); !r) {
    Log().Warn("falha ao gravar arquivo", {{"path", path.string()},
                                           {"platform", platform},
                                           {"order_id", order_id},
                                           {"err", r.error()},
                                           {"code", "JSONARCHIVE_WRITE_FAIL"}});
    return;
  }
  Log().Debug("arquivo gravado", {{"path", path.string()},
                                  {"platform", platform},
                                  {"order_id", order_id},
                                  {"body_bytes", static_cast<std::int64_t>(content.size())}});
}

namespace {
// Built on first use, with the real clock; the language makes that first construction thread-safe.
Archive& Process() {
  static Archive a;
  return a;
}
}  // namespace

void Configure(std::string_view folder) { Process().Configure(folder); }
void ConfigureDB(DBSaver saver) { Process().ConfigureDB(std::move(saver)); }
void SaveOrder(std::string_view platform, std::string_view order_id, std::string_view doc) {
  Process().SaveOrder(platform, order_id, doc);
}

}  // namespace quintaro::jsonarchive
