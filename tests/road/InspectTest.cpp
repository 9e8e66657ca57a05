#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "platform/JSON.h"
#include "road/Road.h"

namespace kelvo::test {
namespace {

class Inspect : public Road {
 protected:
  /// Runs kelvo-inspect and returns its output. Sets `status` to its exit status.
  std::string inspect(Texts arguments, const Program::Environment& environment = {}) {
    arguments.insert(arguments.begin(), KELVO_INSPECT_PROGRAM);
    Program program = run(arguments, environment);
    status = program.wait();
    return program.output();
  }

  int status = -1;
};

TEST_F(Inspect, ReportsContentAndDamageWithoutStartingTheLibrary) {
  const std::string empty = home() + "/empty";
  std::filesystem::create_directory(empty);
  EXPECT_NE(inspect({empty}).find("there is no database"), std::string::npos);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(std::filesystem::is_empty(empty));

  service.answer("/chunks", 503);
  auto host = launch();
  host.untilReady().log("Purchase\\u001b[2J").play(R"({"name": "Rating", "info": {"stars": 5}, "isAggregate": true})");
  ASSERT_EQ(host.quit(), 3) << host.errors();
  const auto requests = service.requests().size();
  const auto found = parseJSON(inspect({"--json", home()}));
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(found);
  const auto sessions = *at(*found, {"sessions"}).get<Array>();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(at(sessions[0], {"events", "App"}), Value(2));  // the library logs one itself at the launch
  EXPECT_EQ(at((*at(sessions[0], {"chunks"}).get<Array>())[0], {"accepted"}), Value(false));
  EXPECT_EQ(at(sessions[0], {"not_cut"}), Value(0));
  EXPECT_EQ(at((*at(*found, {"aggregate_events"}).get<Array>())[0], {"name"}), Value("Rating"));
  EXPECT_EQ(at(*found, {"user_defaults", "klv_session_count"}), Value(1));
  const auto ledger = at(*found, {"ledger"}).asDictionary().value_or(Dictionary());
  EXPECT_EQ(ledger["stored"].asInt64(), ledger["waiting"].asInt64());
  EXPECT_EQ(ledger["counted"], Value(1));
  EXPECT_EQ(ledger["faults"], Value(Array()));
  const std::string text = inspect({home()});
  EXPECT_NE(text.find("\n  stored "), std::string::npos) << text;
  EXPECT_NE(text.find("0 of 1"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(Purchase\x1b[2J)"), std::string::npos) << "stored text must not control the terminal" << text;
  EXPECT_NE(text.find("\n  ios: the platform's name"), std::string::npos) << text;
  EXPECT_EQ(service.requests().size(), requests) << "the library was started";
  ASSERT_EQ(stored("update kelvo_ledger set total = total + 7 where entry = 'stored'"), Texts{});
  const std::string wrong = inspect({home()});
  EXPECT_NE(wrong.find("FAULT: By the sums "), std::string::npos) << wrong;
  EXPECT_NE(wrong.find("events were logged, but the outcomes of "), std::string::npos) << wrong;

  writeFileForTest(documents("kelvo-db/v1.0.0/com.kelvo.sessions.sqlite"), std::string(8192, 'x'));
  std::filesystem::remove(documents("kelvo-db/v1.0.0/com.kelvo.sessions.sqlite-wal"));
  writeFileForTest(library("com.kelvo.SDK.config.json"), "{\"enable\": ");
  const std::string damaged = inspect({home()});
  EXPECT_EQ(status, 1);
  EXPECT_NE(damaged.find("file is not a database"), std::string::npos) << damaged;
  EXPECT_NE(damaged.find("UNREADABLE"), std::string::npos) << damaged;
  inspect({"--json", "--doctor"});
  EXPECT_EQ(status, 2);
}

TEST_F(Inspect, ListsEventsAndSinceWhenTheyWait) {
  const auto launchedAt = std::time(nullptr);
  auto host = launch();
  host.untilReady().play(R"({"name": "Purchase", "info": {"item": "book"}})").call("willResignActive");
  ASSERT_TRUE(eventually([&] { return stored("select status from chunkmeta") == Texts{"1"}; }));
  service.answer("/chunks", 503);
  host.call("didBecomeActive").log("Purchase").log("Other");
  host.play(R"({"name": "Rating", "isAggregate": true})");
  ASSERT_EQ(host.quit(), 3) << host.errors();
  writeFileForTest(library("com.kelvo.db.eventsbuffer"), R"([{"id": "Purchase", "type": "App", "time": 3}])");

  const auto listed = parseJSON(inspect({"--json", "--events", "Purchase", home()}));
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(listed);
  const auto events = *at(*listed, {"events"}).get<Array>();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(at(events[0], {"attributes", "item"}), Value("book"));
  EXPECT_EQ(at(events[0], {"kind"}), Value("App"));
  EXPECT_EQ(at(events[2], {"session"}), Value()) << "saved for the next launch";
  const bool accepted[] = {true, false, false};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(at(events[i], {"accepted"}), Value(accepted[i]));
    EXPECT_EQ(at(events[i], {"waiting_since"}).isNull(), accepted[i]);
    const auto time = at(events[i], {i == 2 ? "waiting_since" : "time"}).asInt64() / 1000;
    EXPECT_GE(time, launchedAt - 2);
    EXPECT_LE(time, std::time(nullptr));
  }
  const std::string all = inspect({"--events", home()});
  const auto firstLineOf = [&](const std::string& name) {
    const auto start = std::min(all.find("  " + name + " "), all.size());
    return all.substr(start, all.find('\n', start) - start);
  };
  EXPECT_EQ(count(firstLineOf("Other"), "  waiting since 20"), 1u) << all;
  EXPECT_EQ(count(firstLineOf("Purchase"), "  accepted  "), 1u) << all;
  EXPECT_EQ(count(inspect({"--events=Other", home()}), "Purchase"), 0u);

  const std::string report = inspect({home()});
  EXPECT_EQ(count(report, "  waiting since 20"), 1u) << "the chunk" << report;
  EXPECT_EQ(count(report, "Saved for the next launch: 1 events, waiting since 20"), 1u) << report;
  const auto sessions = at(*parseJSON(inspect({"--json", home()})), {"sessions"});
  const auto session = (*sessions.get<Array>())[0];
  EXPECT_EQ(at(session, {"counts_waiting"}), Value(1));
  EXPECT_GE(at(session, {"waiting_since"}).asInt64() / 1000, launchedAt - 2);
  EXPECT_LE(count(inspect({"--help"}), "\n"), 24u) << "a screen";
}

TEST_F(Inspect, TheDoctorReportsEachProblemAndItsRemedy) {
  const std::string root = home(), bundle = root + "/app.bundle";
  const auto expectLine = [&](const Program::Environment& environment, const std::string& line, int expected) {
    const std::string output = inspect({"--doctor", "--program", "/bin/true", root}, environment);
    EXPECT_NE(output.find(line), std::string::npos) << "missing: " << line << "\n" << output;
    EXPECT_EQ(status, expected) << line << "\n" << output;
  };
  const auto withBundle = [&](const std::string& plist) {
    writeFileForTest(bundle + "/Info.plist", plist);
    return Program::Environment{{"KELVO_BUNDLE", bundle}};
  };
  expectLine(
      withBundle("<plist><dict><key>Kelvo</key><dict><key>Core</key><string>shop</string></dict></dict></plist>"),
      "ok  bundle      " + bundle + "/Info.plist starts application \"shop\" at load\n", 0);
  expectLine(withBundle("<plist><dict>"), "BAD bundle      ", 1);
  expectLine(withBundle("<plist><dict><key>KelvoCAFile</key><string>/etc/hostname</string></dict></plist>"),
             "BAD authorities /etc/hostname contains no certificate in PEM form", 1);
  expectLine({}, "ok  service     " + service.baseURL() + " answers in ", 0);
  expectLine({}, "ok  clock       agrees with the service's clock\n", 0);
  std::filesystem::create_directories(root + "/Library");
  ::chmod((root + "/Library").c_str(), 0755);
  expectLine({}, "?   home        other users have access to " + root + "/Library (mode 755)", 0);

  expectLine({{"KELVO_SERVER_BASE_URL", ""}}, "BAD service     no service endpoint is configured", 1);
  for (const std::string malformed : {"analytics.example.com", "/", "https://me:secret@host:port"}) {
    expectLine({{"KELVO_SERVER_BASE_URL", malformed}}, "BAD service     the service endpoint is malformed: ", 1);
  }
  expectLine({{"KELVO_SERVER_BASE_URL", "https://me:secret@host:port"}}, "https://...@host:port is not a URL", 1);
  expectLine({{"KELVO_SERVER_BASE_URL", "http://192.0.2.1"}}, "is cleartext to another machine: refused", 1);
  expectLine({{"KELVO_SERVER_BASE_URL", "https://kelvo.invalid"}, {"https_proxy", "http://me:secret@127.0.0.1:1"}},
             "?   proxy       https_proxy=http://...@127.0.0.1:1. ", 1);
  service.answer("/enabled-status", Script(200, R"({"enabled": false})"));
  expectLine({}, "BAD service     the service has switched collection off for this application", 1);
  service.answer("/enabled-status", Script::garbage());
  expectLine({}, "answers, but is not the service", 1);
  service.stop();
  expectLine({}, "does not answer: ", 1);
}

}  // namespace
}  // namespace kelvo::test
