// Eight runs released at the same moment, four of them sharing one start
// directory, all posting 193-line texts into one conference: no message may
// be lost, doubled, misnumbered, given another run's text or stored in part,
// and every message file must come back as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "run_harness.h"

namespace {

using harness::BoardFixture;
using harness::read_file;
using harness::write_file;

constexpr int kConference = 3;

struct PlannedRun {
  std::string start_dir;
  std::string file;     // message file in the start directory
  std::string subject;  // tells the runs' messages apart
  std::string to;       // /T=ALL or /L=10
};

// (subject, recipient, stored text), the identity of one posted message.
using Posted = std::tuple<std::string, std::string, std::string>;

// The first message that one side has more often than the other.
std::string first_difference(const std::multiset<Posted>& found, const std::multiset<Posted>& expected) {
  for (const Posted& p : expected)
    if (found.count(p) != expected.count(p))
      return std::get<0>(p) + " to " + std::get<1>(p) + ": posted " + std::to_string(found.count(p)) + " times";
  for (const Posted& p : found)
    if (expected.count(p) == 0) return "unexpected " + std::get<0>(p) + " to " + std::get<1>(p) + ": " + std::get<2>(p);
  return "none";
}

std::string blanks(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// Letters of the longest text a message stores: 192 lines and the
// signature, so that a text written in pieces could be caught half-way.
constexpr int kFillerLines = 188;

std::string filler_line(const std::string& marker, int n) {
  return "Line " + std::to_string(n) + " of the letter of " + marker + ".";
}

std::string message_text(const std::string& marker) {
  std::string text = "Dear @USER@,\r\n\r\nThis is the letter of " + marker + ".\r\n";
  for (int n = 1; n <= kFillerLines; ++n) text += filler_line(marker, n) + "\r\n";
  return text + "It has a last line of " + marker + ".\r\n";
}

std::vector<std::string> expected_lines(const std::string& marker, const std::string& recipient) {
  std::vector<std::string> lines = {"Dear " + recipient + ",", "", "This is the letter of " + marker + "."};
  for (int n = 1; n <= kFillerLines; ++n) lines.push_back(filler_line(marker, n));
  lines.push_back("It has a last line of " + marker + ".");
  lines.push_back("By VARO v2.00b3 ");
  return lines;
}

TEST(ConcurrentRuns, EightRunsAtOnceKeepEveryMessageWholeAndNumbered) {
  BoardFixture fixture(harness::small_board(60));
  std::string shared = fixture.start("shared");
  std::vector<PlannedRun> plan;
  // The runs that share a start directory post one message each: they take
  // turns on the directory's lock, whose 60 retries the test build makes
  // short. Two of them post the same message file.
  std::map<std::string, std::string> marker_of_file = {
      {shared + "/news.txt", "news"}, {shared + "/alpha.txt", "alpha"}, {shared + "/beta.txt", "beta"}};
  plan.push_back({shared, "news.txt", "Shared_0", "/T=ALL"});
  plan.push_back({shared, "news.txt", "Shared_1", "/T=ALL"});
  plan.push_back({shared, "alpha.txt", "Shared_2", "/T=ALL"});
  plan.push_back({shared, "beta.txt", "Shared_3", "/T=ALL"});
  for (int i = 0; i < 4; ++i) {
    std::string own = fixture.start("node" + std::to_string(i));
    std::string marker = "node" + std::to_string(i);
    marker_of_file[own + "/letter.txt"] = marker;
    plan.push_back({own, "letter.txt", "Level_" + std::to_string(i), "/L=10"});
  }
  std::map<std::string, std::string> originals;
  for (const auto& [path, marker] : marker_of_file) {
    write_file(path, message_text(marker));
    originals[path] = read_file(path);
  }

  std::vector<std::string> level10;
  for (const auto& user : fixture.board.users)
    if (user.security_level == 10) level10.push_back(user.name);
  ASSERT_GE(level10.size(), 15u);

  std::multiset<Posted> expected;
  std::int32_t posted_before = 0;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    harness::Gate gate;
    std::vector<std::unique_ptr<harness::Run>> runs;
    for (const PlannedRun& p : plan)
      runs.push_back(std::make_unique<harness::Run>(
          std::vector<std::string>{VARO_FASTPAUSE_BINARY, "/F=The_Sysop", p.to, "/S=" + p.subject, "0",
                                   std::to_string(kConference), p.file},
          p.start_dir, harness::StartOptions{&gate}));
    gate.open_now();  // all eight go
    for (std::size_t i = 0; i < runs.size(); ++i) {
      auto result = runs[i]->wait();
      EXPECT_EQ(result.status, 0) << plan[i].subject << ": " << result.output;
      EXPECT_NE(result.output.find("Thank you for using VARO"), std::string::npos) << result.output;
    }

    for (const PlannedRun& p : plan) {
      const std::string& marker = marker_of_file[p.start_dir + "/" + p.file];
      if (p.to == "/T=ALL") {
        expected.insert({blanks(p.subject), "ALL", harness::stored_text(expected_lines(marker, ""))});
      } else {
        for (const std::string& name : level10)
          expected.insert({blanks(p.subject), name, harness::stored_text(expected_lines(marker, name))});
      }
    }
    auto messages = tools::read_message_base(fixture.bbs(), kConference);
    std::multiset<Posted> found;
    for (const auto& m : messages) found.insert({m.subject, m.to, m.text});
    EXPECT_TRUE(found == expected) << "a message is missing, doubled or holds another run's text: "
                                   << first_difference(found, expected);
    ASSERT_EQ(messages.size(), expected.size());
    for (std::size_t i = 0; i < messages.size(); ++i)
      EXPECT_EQ(messages[i].number, static_cast<std::int32_t>(i + 1)) << "header " << messages[i].record;
    harness::expect_consistent_base(fixture, kConference, messages);
    // The texts follow each other without a gap: nobody wrote over another's.
    std::int64_t end = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> regions;
    for (const auto& m : messages) regions.emplace_back(m.text_offset, m.text_length);
    std::sort(regions.begin(), regions.end());
    for (const auto& [offset, length] : regions) {
      EXPECT_EQ(offset, end);
      end = offset + length;
    }
    EXPECT_EQ(end, harness::file_size(fixture.file("MWORK\\M0003.TXT")));
    EXPECT_EQ(harness::message_counter(fixture, kConference), static_cast<std::int32_t>(messages.size()));
    EXPECT_GT(static_cast<std::int32_t>(messages.size()), posted_before);
    posted_before = static_cast<std::int32_t>(messages.size());

    for (const auto& [path, bytes] : originals) EXPECT_EQ(read_file(path), bytes) << path;
    for (const PlannedRun& p : plan)
      EXPECT_TRUE(harness::leftover_temporaries(p.start_dir).empty()) << p.start_dir;
  }
}

// Runs into different conferences do not wait for each other's conference
// record, but they raise the same counters: the sender's messages posted,
// the system's messages today, and a recipient's messages waiting when two
// nodes write to one user record at once. Not one increment may be lost.
TEST(ConcurrentRuns, SixRunsIntoSixConferencesFromOneSenderRaiseEveryCounterOncePerHeader) {
  BoardFixture fixture(harness::small_board(300));
  const int conferences = fixture.board.conference_count;
  ASSERT_EQ(conferences, 6);
  const int users = static_cast<int>(fixture.board.users.size());
  std::map<std::string, int> user_number;
  for (int n = 1; n <= users; ++n) user_number[fixture.board.users[static_cast<std::size_t>(n - 1)].name] = n;
  auto waiting = [&] {
    std::map<std::pair<int, int>, int> counts;
    for (int n = 1; n <= users; ++n)
      for (int c = 1; c <= conferences; ++c) counts[{n, c}] = harness::messages_waiting(fixture, n, c);
    return counts;
  };
  const std::int32_t posted_before = harness::messages_posted(fixture, 1);  // Carla Mendes
  const std::int16_t today_before = harness::messages_today(fixture);
  const auto waiting_before = waiting();

  harness::Gate gate;
  std::vector<std::unique_ptr<harness::Run>> runs;
  for (int c = 1; c <= conferences; ++c) {
    std::string start = fixture.start("node" + std::to_string(c), false);
    write_file(start + "/letter.txt", "Hello @FIRST@,\r\nfrom conference " + std::to_string(c) + ".\r\n");
    runs.push_back(std::make_unique<harness::Run>(
        std::vector<std::string>{VARO_FASTPAUSE_BINARY, "/F=Carla_Mendes", "/L=10", "/S=News", "0", std::to_string(c),
                                 "letter.txt"},
        start, harness::StartOptions{&gate}));
  }
  gate.open_now();
  for (auto& run : runs) {
    auto result = run->wait();
    EXPECT_EQ(result.status, 0) << result.output;
  }

  int headers = 0;
  std::map<std::pair<int, int>, int> to_user;
  for (int c = 1; c <= conferences; ++c) {
    auto messages = tools::read_message_base(fixture.bbs(), c);
    harness::expect_consistent_base(fixture, c, messages);
    headers += static_cast<int>(messages.size());
    for (const auto& m : messages) ++to_user[{user_number.at(m.to), c}];
  }
  ASSERT_GT(headers, 6 * 20);
  EXPECT_EQ(harness::messages_posted(fixture, 1) - posted_before, headers);
  EXPECT_EQ(static_cast<std::uint16_t>(harness::messages_today(fixture) - today_before), headers);
  const auto waiting_after = waiting();
  for (const auto& [key, before] : waiting_before) {
    auto it = to_user.find(key);
    EXPECT_EQ(waiting_after.at(key) - before, it == to_user.end() ? 0 : it->second)
        << "user " << key.first << ", conference " << key.second;
  }
}

}  // namespace
