/*
 * Exercises the loader, the setters and the path lookup against real files, each test in a
 * temporary folder of its own. Most tests put a file in place, load it, then compare both the
 * values in memory and the bytes left on disk, since whether the file gets rewritten matters as
 * much as what was read. The cases cover missing, incomplete, complete and unreadable files,
 * failed writes and setters running in parallel.
 */
#include "config/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/env_guard.hpp"

namespace quintaro::config {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer that outlives the call.
    std::string tmpl = (fs::temp_directory_path() / "qsetupXXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Owner access is restored first, as a folder without it can't be emptied. The error_code
    // forms keep the destructor from throwing.
    fs::permissions(path, fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
  std::string File() const { return (path / "Setup.ini").string(); }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // load reads it.
  void Put(const std::string& body) const { std::ofstream(File(), std::ios::binary) << body; }
  std::string Read() const {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// Spelled out instead of taken from Render, so a change to the written text shows up as a failure.
const std::string kDefaultFile =
    "[Database]\n"
    "; Host do MySQL Tavelo. No servidor: 127.0.0.1. Num terminal: IP/nome do servidor.\n"
    "Host=127.0.0.1\n"
    "\n"
    "[App]\n"
    "; Nível de log: debug|info|warn|error.\n"
    "LogLevel=info\n"
    "; Aceite automático de pedidos pendentes (SIM/NAO).\n"
    "AceitarAutomatico=SIM\n"
    "; Alarme sonoro de novo pedido (SIM/NAO).\n"
    "AlarmeSonoro=SIM\n"
    "; Rotear pedidos agendados para a aba de agendamento do Tavelo (SIM/NAO).\n"
    "RotearAgendamento=NAO\n"
    "; Mostrar na observação quantos pedidos o cliente tem na loja (SIM/NAO).\n"
    "ExibirPedidosNaLoja=NAO\n";

TEST(SetupIni, WritesDefaultsWhenMissing) {
  TempDir d;
  auto s = LoadSetupFrom(d.File());
  EXPECT_EQ(d.Read(), kDefaultFile);
  EXPECT_EQ(s->Host(), "127.0.0.1");
  EXPECT_EQ(s->LogLevel(), "info");
  EXPECT_TRUE(s->GetAutoAccept());
  EXPECT_TRUE(s->GetAlarmSound());
  EXPECT_FALSE(s->RotearAgendamento());
  EXPECT_FALSE(s->ExibirPedidosNaLoja());
  struct stat st {};
  ASSERT_EQ(::stat(d.File().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(fs::exists(d.File() + ".tmp"));
}

TEST(SetupIni, CompletesAnOlderFile) {
  TempDir d;
  // The first Host comes before any section and is ignored, and the LogLevel under [Outra] doesn't
  // count as the one in [App]. The load therefore sees no level and rewrites the file.
  d.Put(
      "\xEF\xBB\xBFHost=ignored-outside-section\n"
      "[Database]\r\n"
      "Host=servidor\n"
      "[APP]\n"
      "; comentario\n"
      "  aceitarautomatico = Não ; x\n"
      "alarmesonoro=talvez\n"
      "RotearAgendamento=s\n"
      "Extra=1\n"
      "[Outra]\n"
      "LogLevel=debug\n");
  auto s = LoadSetupFrom(d.File());
  EXPECT_EQ(s->Host(), "servidor");
  EXPECT_FALSE(s->GetAutoAccept());
  // "talvez" is no known word, so the alarm keeps its default of true.
  EXPECT_TRUE(s->GetAlarmSound());
  EXPECT_TRUE(s->RotearAgendamento());
  EXPECT_EQ(s->LogLevel(), "info");
  std::string want = kDefaultFile;
  want.replace(want.find("Host=127.0.0.1"), 14, "Host=servidor");
  want.replace(want.find("AceitarAutomatico=SIM"), 21, "AceitarAutomatico=NAO");
  want.replace(want.find("RotearAgendamento=NAO"), 21, "RotearAgendamento=SIM");
  EXPECT_EQ(d.Read(), want);
}

TEST(SetupIni, FileWithLogLevelIsLeftUntouched) {
  TempDir d;
  // Three switches are absent and Host is empty, yet the LogLevel in [App] is enough to keep the
  // file byte for byte.
  const std::string body =
      "\xEF\xBB\xBF[Database]\nHost=\n[App]\nLogLevel = WARN ; comentado\nExibirPedidosNaLoja=sim\n# nota\n";
  d.Put(body);
  auto s = LoadSetupFrom(d.File());
  EXPECT_EQ(s->Host(), "127.0.0.1");
  EXPECT_EQ(s->LogLevel(), "warn");
  EXPECT_TRUE(s->ExibirPedidosNaLoja());
  EXPECT_EQ(d.Read(), body);
}

TEST(SetupIni, ReadErrorKeepsFileAndValuesReadSoFar) {
  TempDir d;
  // The X line is 2 + 71680 = 71682 bytes, over the limit of 65536. AlarmeSonoro comes before it
  // and is applied; AceitarAutomatico comes after it and stays at true.
  const std::string body = "[App]\nAlarmeSonoro=NAO\nX=" + std::string(70 * 1024, 'a') + "\nAceitarAutomatico=NAO\n";
  d.Put(body);
  auto s = LoadSetupFrom(d.File());
  EXPECT_FALSE(s->GetAlarmSound());
  EXPECT_TRUE(s->GetAutoAccept());
  EXPECT_EQ(d.Read(), body);
}

TEST(SetupIni, UnreadableFileIsNotOverwritten) {
  {
    // Something that is not a readable file stays as it is and the defaults are used.
    TempDir d;
    fs::create_directory(d.File());
    auto s = LoadSetupFrom(d.File());
    EXPECT_EQ(s->LogLevel(), "info");
    EXPECT_TRUE(fs::is_directory(d.File()));
  }
  // Permission bits don't stop root, so the rest would prove nothing there. The folder case above
  // has already run by then.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir d;
  d.Put("[App]\nLogLevel=debug\n");
  fs::permissions(d.File(), fs::perms::none);
  auto s = LoadSetupFrom(d.File());
  EXPECT_EQ(s->LogLevel(), "info");
  // Access is given back so that Read can check the content.
  fs::permissions(d.File(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(d.Read(), "[App]\nLogLevel=debug\n");
}

TEST(SetupIni, SettersRewriteWholeFileAndKeepValueOnFailure) {
  TempDir d;
  // LogLevel is present, so loading leaves the note and the unknown key in place and it is the
  // first setter that removes them.
  d.Put("[Database]\nHost=a\r\n[App]\nLogLevel=error\n; nota manual\nDesconhecida=1\n");
  auto s = LoadSetupFrom(d.File());
  ASSERT_TRUE(s->SetAlarmSound(false));
  ASSERT_TRUE(s->SetExibirPedidosNaLoja(true));
  std::string got = d.Read();
  EXPECT_EQ(got.find("nota manual"), std::string::npos);
  EXPECT_EQ(got.find("Desconhecida"), std::string::npos);
  // The line breaks on both sides make this match a whole line, which also shows that the carriage
  // return after "a" is gone.
  EXPECT_NE(got.find("\nHost=a\n"), std::string::npos);
  EXPECT_NE(got.find("\nAlarmeSonoro=NAO\n"), std::string::npos);
  EXPECT_NE(got.find("\nExibirPedidosNaLoja=SIM\n"), std::string::npos);
  EXPECT_NE(got.find("\nLogLevel=error\n"), std::string::npos);

  // A folder where the file should be makes the write fail; the value still holds in memory.
  TempDir bad;
  fs::create_directory(bad.File());
  fs::create_directory(bad.File() + ".tmp");
  // Built directly, without a load, so the setter's write is the first use of the path.
  auto s2 = std::make_shared<config::Setup>(bad.File());
  EXPECT_FALSE(s2->SetAutoAccept(false));
  EXPECT_FALSE(s2->GetAutoAccept());
}

TEST(SetupIni, ParseSN) {
  struct Case {
    std::string v;
    bool def;
    bool want;
  };
  // Known words are paired with the opposite default, so the expected result can't come from
  // `def`. The unknown and empty ones are tried with both defaults, which must come back
  // unchanged.
  const Case cases[] = {
      {"SIM", false, true}, {" s ", false, true}, {"On", false, true},   {"1", false, true},
      {"NÃO", true, false}, {"nao", true, false}, {"OFF", true, false},  {"0", true, false},
      {"", true, true},     {"", false, false},   {"talvez", true, true}, {"talvez", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSN(c.v, c.def), c.want) << c.v << " def " << c.def;
}

TEST(SetupIni, ConcurrentSettersLeaveACompleteFile) {
  TempDir d;
  auto s = LoadSetupFrom(d.File());
  std::vector<std::jthread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&, i] {
      // Odd threads toggle one switch and even threads the other, 32 writes in all. A write that
      // missed the other switch's latest value could leave the file behind the memory.
      for (int k = 0; k < 8; ++k) (void)((i % 2) ? s->SetAutoAccept(k % 2) : s->SetAlarmSound(k % 2));
    });
  }
  // Destroying the jthreads joins them, so no setter is running when Render reads the fields
  // without a lock.
  ts.clear();
  EXPECT_EQ(d.Read(), s->Render());
}

TEST(SetupIni, PathFollowsEnvDir) {
  testsupport::EnvGuard env;
  env.Set("QUINTARO_ENV_DIR", "  /tmp/qdir ");
  EXPECT_EQ(setupPath(), "/tmp/qdir/Setup.ini");
  env.Set("QUINTARO_ENV_DIR", " ");
  // The executable's folder varies, so just the ending is checked. The slash tells it from the
  // bare "Setup.ini" of the last fallback.
  EXPECT_TRUE(setupPath().ends_with("/Setup.ini"));
}

}  // namespace
}  // namespace quintaro::config
