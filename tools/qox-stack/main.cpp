// qox-stack: the system's own services on this machine, for development and the end-to-end
// tests. Keys and the root are made at run time in the state folder; nothing private is part
// of the source.
//
//   qox-stack init STATE
//       makes the state folder (or keeps what is there) and prints where its build settings
//       are; a `local` build of QOX reads them
//   qox-stack serve STATE [--release BUILD] [--installer FILE] [--account EMAIL=KEY]...
//       serves the stack, printing its addresses, its root, an access key and an import link
//       for the catalog (it serves one for any key), each code the account service e-mails and
//       each report it takes; with --release the catalog offers that build, whose installer is
//       FILE (the installer stand-in of this build by default); each --account gives that
//       address that access key (others get a random one at their first sign-in). The account
//       service's accounts and sessions outlive the stack (accounts.json in STATE).
//   qox-stack package OUTPUT --into FOLDER [--installer FILE] NAME=SOURCE...
//       writes an installer that lays each SOURCE file as FOLDER/NAME when the helper runs it
//       (the installer stand-in of this build carrying the files, by default)
//
// While serving, lines on standard input steer it:
//   release BUILD [VERSION] [INSTALLER]   offers a release (INSTALLER an absolute path; the
//                                         serve command's installer by default)
//   release off                           withdraws it
//   legal EMAIL                           the account owes a new acceptance of the terms, as
//                                         when the service has published new ones
//   terms REVISION                        the service requires these terms from every account
//                                         (a QOX that does not know them asks for an update);
//                                         "terms default": the terms this build knows
// SIGINT or SIGTERM ends it.
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QUrl>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/manifest/manifest_urls.h"
#include "tests/standins/installer/installer_package.h"
#include "tools/qox-stack/local_stack.h"
#include "tools/qox-stack/stack_state.h"

namespace {

namespace fs = std::filesystem;
using qox::tools::LocalStack;
using qox::tools::StackState;

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

int usage() {
  std::cerr << "usage: qox-stack init STATE\n"
               "       qox-stack serve STATE [--release BUILD] [--installer FILE] "
               "[--account EMAIL=KEY]...\n"
               "       qox-stack package OUTPUT --into FOLDER [--installer FILE] NAME=SOURCE...\n";
  return 2;
}

void say(const std::string& line) { std::cout << "qox-stack: " << line << std::endl; }

std::string versionOf(long long build) { return "1.3." + std::to_string(build - 2047); }

std::string randomKey() {
  static const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string key = "Local";
  for (int i = 0; i < 19; ++i) key += alphabet[QRandomGenerator::system()->bounded(57)];
  return key;
}

// One steering line; false when it was not understood.
bool steer(LocalStack& stack, const std::string& line, const fs::path& installer) {
  std::istringstream words(line);
  std::string command;
  std::string argument;
  words >> command >> argument;
  std::string rest;
  std::getline(words, rest);
  rest.erase(0, rest.find_first_not_of(' '));
  rest.erase(rest.find_last_not_of(" \r") + 1);
  if (command.empty()) return true;
  if (command == "legal" && !argument.empty() && rest.empty()) {
    if (!stack.accounts().requireNewAcceptance(argument)) {
      say("no account " + argument);
      return true;
    }
    say("legal " + argument + " owes acceptance of " + stack.accounts().requiredTermsRevision());
    return true;
  }
  if (command == "terms" && !argument.empty() && rest.empty()) {
    stack.accounts().requireTerms(argument == "default" ? std::string() : argument);
    say("terms " + stack.accounts().requiredTermsRevision() + " required from every account");
    return true;
  }
  if (command != "release" || argument.empty()) return false;
  if (argument == "off" && rest.empty()) {
    stack.withdrawRelease();
    say("release withdrawn");
    return true;
  }
  long long build = 0;
  try {
    std::size_t used = 0;
    build = std::stoll(argument, &used);
    if (used != argument.size() || build <= 0) return false;
  } catch (const std::exception&) {
    return false;
  }
  // What follows the build: a version, an installer's absolute path, or both in this order.
  std::string version;
  fs::path file = installer;
  if (!rest.empty() && rest.front() != '/') {
    const std::size_t blank = rest.find(' ');
    version = rest.substr(0, blank);
    rest = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
    rest.erase(0, rest.find_first_not_of(' '));
  }
  if (!rest.empty()) {
    if (rest.front() != '/') return false;
    file = rest;
  }
  if (version.empty()) version = versionOf(build);
  stack.offerRelease(build, version, file);
  say("release offered: build " + std::to_string(build) + " (" + version + ") at " +
      stack.release()->url.toString().toStdString() + ", installer " + file.string());
  return true;
}

int serve(const StackState& state, const std::string& release, const fs::path& installer,
          const std::vector<std::pair<std::string, std::string>>& accounts) {
  LocalStack stack(state);
  for (const auto& [email, key] : accounts) stack.accounts().giveKey(email, key);
  stack.onCode = [](const std::string& kind, const std::string& email, const std::string& code) {
    say("code " + kind + " " + email + " " + code);
  };
  stack.onReport = [](const QString& id, const fs::path& file) {
    say("report " + id.toStdString() + " " + file.string());
  };
  say("root " + state.rootFile().string());
  say("site " + stack.siteUrl().toString().toStdString() + " (account service)");
  say("catalog " + stack.catalogBase().toString().toStdString() +
      " (catalogs for any access key, diagnostics under diag/)");
  say("release host " + stack.releaseHostUrl().toString().toStdString());
  // The catalog serves any access key; these two are fresh for each start.
  const QString accessKey = QString::fromStdString(randomKey());
  const QUrl manifest(stack.catalogBase().toString() + QString::fromStdString(randomKey()));
  say("access key " + accessKey.toStdString());
  say("import link qox://import?manifest=" +
      QString::fromLatin1(QUrl::toPercentEncoding(manifest.toString())).toStdString());
  if (!release.empty() && !steer(stack, "release " + release, installer)) return usage();

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);

  // Steering lines; at the end of the input the stack goes on serving.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char chunk[512];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      try {
        if (!steer(stack, line, installer)) say("not understood: " + line);
      } catch (const std::exception& e) {
        say(std::string("cannot do that: ") + e.what());
      }
    }
  });
  say("ready");
  return QCoreApplication::exec();
}

}  // namespace

int package(const QStringList& arguments, fs::path installer) {
  if (arguments.size() < 2) return usage();
  const fs::path output = arguments[1].toStdString();
  fs::path into;
  std::vector<qox::testing::PackageSource> files;
  for (qsizetype i = 2; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == "--into" || argument == "--installer") {
      if (i + 1 >= arguments.size()) return usage();
      (argument == "--into" ? into : installer) = arguments[++i].toStdString();
      continue;
    }
    const qsizetype equals = argument.indexOf('=');
    if (equals <= 0) return usage();
    files.push_back({argument.left(equals).toStdString(), argument.mid(equals + 1).toStdString()});
  }
  if (into.empty() || files.empty()) return usage();
  try {
    qox::testing::writeInstallerPackage(output, installer, into, files);
  } catch (const std::exception& e) {
    std::cerr << "qox-stack: " << e.what() << "\n";
    return 1;
  }
  say("package " + output.string() + " lays " + std::to_string(files.size()) + " files into " +
      into.string());
  return 0;
}

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments().mid(1);
  if (arguments.size() < 2) return usage();
  const std::string command = arguments[0].toStdString();
  if (command == "package") return package(arguments, QOX_STACK_INSTALLER);
  const fs::path folder = arguments[1].toStdString();
  std::string release;
  fs::path installer = QOX_STACK_INSTALLER;
  std::vector<std::pair<std::string, std::string>> accounts;
  for (qsizetype i = 2; i < arguments.size(); i += 2) {
    if (i + 1 >= arguments.size()) return usage();
    if (arguments[i] == "--release") {
      release = arguments[i + 1].toStdString();
    } else if (arguments[i] == "--installer") {
      installer = arguments[i + 1].toStdString();
    } else if (arguments[i] == "--account") {
      const QString value = arguments[i + 1];
      const qsizetype equals = value.indexOf('=');
      if (equals <= 0 || !qox::core::isAccessKey(value.mid(equals + 1))) return usage();
      accounts.emplace_back(value.left(equals).trimmed().toLower().toStdString(),
                            value.mid(equals + 1).toStdString());
    } else {
      return usage();
    }
  }
  if (command != "serve" && (command != "init" || arguments.size() != 2)) return usage();
  try {
    const StackState state = StackState::open(folder);
    if (command == "init") {
      say("state " + state.folder().string());
      say("build settings " + state.buildSettingsFile().string());
      return 0;
    }
    return serve(state, release, installer, accounts);
  } catch (const std::exception& e) {
    std::cerr << "qox-stack: " << e.what() << "\n";
    return 1;
  }
}
