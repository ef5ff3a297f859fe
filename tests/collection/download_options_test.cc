/*
 * Checks the download-option catalogue: its twenty rows in order with their keys, names and
 * comments, and which rows need a running runtime. It also covers parsing a single key without
 * regard to case, parsing a list, removing options from a list, and the help texts built from the
 * rows. A key that is not recognized parses to 0. A list that holds any unrecognized key fails
 * with a message naming that key and every available key.
 */
#include "collection/download_options.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace gleaner::collection {
namespace {

// Every key in catalogue order, joined by ", ". Both the parse error and the flag usage end with
// exactly this text, so adding or reordering a row must change it too.
constexpr const char* kAllKeys =
    "heapdump, threaddump, policies, apps, logs, conf, network, dotvorn, cluster, diskusage, sysprops, fd, "
    "platformconns, agent, plugins, nm, os, cpu, memory, knownissues";

TEST(DownloadOptionsTest, CatalogueRows) {
  auto all = getDownloadOptions();
  ASSERT_EQ(all.size(), 20u);
  // The first row is numbered 1, which leaves 0 for text that does not parse.
  EXPECT_EQ(static_cast<int>(all.front()), 1);
  EXPECT_EQ(String(all.front()), "heapdump");
  EXPECT_EQ(String(all.back()), "knownissues");
  EXPECT_EQ(strings::Join(getAvailableOptionsList(), ", "), kAllKeys);
  EXPECT_EQ(Comment(DownloadOption::kCluster), "Extract the cluster configuration");
  EXPECT_EQ(Name(DownloadOption::kFd), "File Descriptors - lsof");
  std::vector<std::string> running;
  // Keeps the rows for which IsRunningRequired holds. These are the rows the help text marks with
  // "[requires a runtime running]".
  for (auto o : all) {
    if (IsRunningRequired(o)) running.push_back(String(o));
  }
  EXPECT_EQ(strings::Join(running, ","), "heapdump,threaddump,sysprops,fd,cpu,memory");
  EXPECT_EQ(String(DownloadOption::kNone), "");
}

TEST(DownloadOptionsTest, ParsesKeysWithoutRegardToCase) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"heapdump", 1}, {"HeapDump", 1}, {"HEAPDUMP", 1}, {"knownissues", 20}, {"platformconns", 13},
      {" logs", 0},    {"logs ", 0},    {"", 0},         {"heap", 0},
  };
  // Case is ignored, but surrounding spaces are not trimmed and a prefix is not a key. So " logs",
  // "logs ", "" and "heap" each give 0.
  for (const auto& c : cases) EXPECT_EQ(static_cast<int>(parseDownloadOption(c.text)), c.want) << c.text;
}

TEST(DownloadOptionsTest, ParsesListsKeepingOrderAndDuplicates) {
  // Parsing a list neither sorts nor removes duplicates: logs given twice gives kLogs twice.
  auto twice = parseDownloadOptions({"logs", "logs"});
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(*twice, (std::vector<DownloadOption>{DownloadOption::kLogs, DownloadOption::kLogs}));
  // An empty list parses to an empty vector. The kNm fallback would only appear if parsing had
  // failed.
  EXPECT_TRUE(parseDownloadOptions({}).value_or({DownloadOption::kNm}).empty());
  // The message names the first unrecognized item, not the later "nonsense", and ends with the
  // full key list.
  for (const char* bad : {" logs", ""}) {
    auto got = parseDownloadOptions({"heapdump", bad, "nonsense"});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message(),
              std::string("Download option <") + bad + "> unrecognized. Available options: " + kAllKeys);
  }
}

TEST(DownloadOptionsTest, Excludes) {
  auto all = getDownloadOptions();
  // Removing heapdump from all twenty rows leaves nineteen in catalogue order, so threaddump comes
  // first.
  auto rest = excludeDownloadOptions(all, {DownloadOption::kHeapDump});
  ASSERT_EQ(rest.size(), 19u);
  EXPECT_EQ(rest.front(), DownloadOption::kThreadDump);
  EXPECT_FALSE(contains(rest, DownloadOption::kHeapDump));
  EXPECT_TRUE(contains(rest, DownloadOption::kKnownIssues));
  std::vector<DownloadOption> some = {DownloadOption::kLogs, DownloadOption::kApps};
  // Excluding an option that is not in the list returns the list unchanged. Excluding every member
  // leaves nothing.
  EXPECT_EQ(excludeDownloadOptions(some, {DownloadOption::kCpu}), some);
  EXPECT_TRUE(excludeDownloadOptions(some, some).empty());
}

TEST(DownloadOptionsTest, HelpTexts) {
  EXPECT_EQ(optionsFlagUsage(), std::string("Options to collect information:\n") + kAllKeys);
  std::string details = optionsDetails();
  // Keys are right-aligned to thirteen characters, the length of platformconns: heapdump gets five
  // spaces, cluster six and fd eleven.
  ASSERT_TRUE(strings::StartsWith(details,
                                  "\n\nOptions details:\n     heapdump : Take a heap dump. "
                                  "[requires a runtime running]\n"));
  EXPECT_TRUE(strings::Contains(details,
                                "\n           fd : Get the used file descriptors and ulimits "
                                "[requires a runtime running]\n"));
  EXPECT_TRUE(strings::Contains(details, "\nplatformconns : Test the connection"));
  EXPECT_TRUE(strings::Contains(details, "\n      cluster : Extract the cluster configuration\n"));
  EXPECT_EQ(strings::Lines(details).size(), 2u + 1u + 20u);  // two empty lines, the heading, one line per row
  EXPECT_TRUE(strings::EndsWith(details, "of reference.\n"));
}

}  // namespace
}  // namespace gleaner::collection
