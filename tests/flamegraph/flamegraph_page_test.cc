// The flame graph page: its data block and policy as text, and the page as Chromium renders it, on
// a real profile of the sample runtime and on a profile whose names try to break out of the page.
#include "flamegraph/flamegraph_page.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "base/json.h"
#include "base/strings.h"
#include "platform/subprocess.h"
#include "testing/chromium.h"
#include "testing/sample_home.h"
#include "testing/sample_report.h"
#include "testing/sample_runtime.h"
#include "testing/temp_dir.h"

namespace gleaner::flamegraph {
namespace {

namespace fs = std::filesystem;
using testing::SampleThread;

constexpr const char* kDataOpen = "<script type=\"application/json\" id=\"flame-data\">";

nlohmann::json dataOf(const std::string& html) {
  size_t from = html.find(kDataOpen);
  EXPECT_NE(from, std::string::npos);
  from += std::string_view(kDataOpen).size();
  return nlohmann::json::parse(html.substr(from, html.find("</script>", from) - from));
}

// A thread name and frames that try to leave the data block, open markup or end a CDATA section.
const std::string kHostileName = "</script><img src=x onerror=\"document.title='owned'\">]]><!--";
const std::string kHostileFrame = "evil.</script><svg onload=document.title='owned2'>.run";
const std::string kHostileHome = "/opt/</script><b onclick=x>vorn";

std::shared_ptr<profiler::ProfileReport> hostileReport() {
  SampleThread evil{kHostileName,
                    7,
                    "RUNNABLE",
                    {kHostileFrame + "(Evil.java:1)", "java.lang.Thread.run(Thread.java:840)"},
                    70.0};
  SampleThread app{"[VornRuntime].uber.01: [orders-api].placeOrder.CPU_LITE @7a",
                   8,
                   "RUNNABLE",
                   {"java.lang.Object.<init>(Object.java:44)", "app.Hot.loop(Hot.java:3)"},
                   30.0};
  // The runtime used 50 % of one core in the first sample and 250 % in the second.
  auto rep = testing::MakeReport({{evil, app}, {evil, app}}, "4.3.0", {50, 250});
  // Facts files are text from the profile folder too.
  rep->Runtime = {"4711", "srv01", kHostileHome, "4.3.0", "17.0.15"};
  return rep;
}

std::string sha256Base64(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[128];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
}

TEST(FlameGraphPageTest, DataBlockIsEscapedAndTheOnlyScriptIsAllowed) {
  auto rep = hostileReport();
  std::string html =
      FlameGraphHtml(FoldStacks(*rep), {2, "2024-03-01 09:00:00", "2024-03-01 09:00:01", "4.3.0", "prof"});
  // Outside text never appears as markup: the only "</script>" are the two closers.
  EXPECT_EQ(strings::Split(html, "</script>").size(), 3u);
  EXPECT_FALSE(strings::Contains(html, "<img"));
  EXPECT_FALSE(strings::Contains(html, "<svg onload"));
  EXPECT_FALSE(strings::Contains(html, "<b onclick"));
  EXPECT_FALSE(strings::Contains(html, "]]>"));
  EXPECT_FALSE(strings::Contains(html, "<!--"));

  nlohmann::json data = dataOf(html);
  EXPECT_EQ(data["pools"], nlohmann::json::array({kHostileName, "uber"}));
  EXPECT_EQ(data["apps"], nlohmann::json::array({"orders-api"}));
  // Frames by name with their kinds; the tree: root, then each stack's frames root first.
  EXPECT_EQ(data["frames"],
            nlohmann::json::array({"app.Hot.loop", "java.lang.Object.<init>", "java.lang.Thread.run",
                                   "evil.</script><svg onload=document.title='owned2'>.run"}));
  EXPECT_EQ(data["kinds"], nlohmann::json::array({2, 1, 1, 2}));
  EXPECT_EQ(data["nodes"], nlohmann::json::array({-1, -1, 0, 0, 1, 1, 0, 2, 3, 3}));
  // Top node, weight (thousandths of a percent), samples, application, flow, pool, CPU (thousandths
  // of a percent of one core): 30 % of 50 and of 250, 70 % of 50 and of 250.
  EXPECT_EQ(data["stacks"],
            nlohmann::json::array({2, 60000, 2, 0, 0, 1, 90000, 4, 140000, 2, -1, -1, 0, 210000}));
  EXPECT_EQ(data["totalWeight"], 200000);

  // The policy allows exactly the page's script.
  size_t open = html.rfind("<script>") + 8;
  std::string script = html.substr(open, html.find("</script>", open) - open);
  EXPECT_TRUE(strings::Contains(html, "script-src 'sha256-" + sha256Base64(script) + "'"));
  EXPECT_TRUE(strings::Contains(html, "default-src 'none'"));
}

TEST(FlameGraphPageTest, WrittenPrivateAndWhole) {
  testing::TempDir dir;
  auto rep = hostileReport();
  rep->ProfileFolder = dir.str();
  auto path = WriteFlameGraph(*rep);
  ASSERT_TRUE(path.ok()) << path.status().message();
  EXPECT_EQ(*path, (dir.path() / "flamegraph.html").string());
  struct stat st {};
  ASSERT_EQ(stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  nlohmann::json facts = dataOf(testing::ReadFile(*path))["facts"];
  EXPECT_EQ(facts["folder"], dir.path().filename().string());
  EXPECT_EQ(facts["runtime"],
            "Runtime pid 4711 | host srv01 | home " + kHostileHome + " | version 4.3.0 | Java 17.0.15");
  // Only the page is left: no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  rep->ProfileFolder = (dir.path() / "missing").string();
  EXPECT_FALSE(WriteFlameGraph(*rep).ok());
}

// Self widths (a frame's width less its children's) of the drawn frames, widest first, as
// [label, self width, width] triples.
constexpr const char* kSelfWidths = R"js((() => {
  const rs = [...document.querySelectorAll('#graph rect:not(.faded)')].map(r => ({
      f: r.getAttribute('aria-label'), x: +r.getAttribute('x'), y: +r.getAttribute('y'), w: +r.getAttribute('width')}));
  for (const a of rs) {
    a.self = a.w - rs.filter(b => b.y === a.y - 18 && b.x >= a.x - 0.05 && b.x < a.x + a.w).reduce((s, b) => s + b.w + 0.5, 0);
  }
  return rs.sort((a, b) => b.self - a.self).map(a => [a.f, a.self, a.w]);
})())js";

TEST(FlameGraphBrowserTest, SampleRuntimeProfileInChromium) {
  testing::TempDir dir;
  fs::path home = dir.path() / "vorn";
  testing::BuildSampleHome(home);
  testing::SampleRuntime rt(home);
  ASSERT_TRUE(rt.Start()) << rt.error();
  fs::path work = dir.path() / "work";
  fs::create_directories(work);
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(120);
  options.working_dir = work.string();
  auto run = platform::NewPosixCommandRunner()->Run(
      {GLEANER_BINARY, "--script", "profile", "-p", std::to_string(rt.pid()), "--count", "3", "--interval",
       "1", "--no-apps", "--no-logs"},
      options);
  ASSERT_TRUE(run.ok()) << run.status().message();
  ASSERT_EQ(run->exit_code, 0) << run->err;
  rt.Stop();
  fs::path page;
  for (const auto& e : fs::directory_iterator(work)) page = e.path() / "flamegraph.html";
  ASSERT_TRUE(fs::exists(page)) << run->err;

  // What the data says: the share of the stacks whose top frame is SampleRuntime.burn.
  nlohmann::json data = dataOf(testing::ReadFile(page));
  double burn = 0, burn_cpu = 0;
  for (size_t s = 0; s < data["stacks"].size(); s += 7) {
    int64_t node = data["stacks"][s];
    if (data["frames"][data["nodes"][2 * node + 1].get<size_t>()] == "SampleRuntime.burn") {
      burn += data["stacks"][s + 1].get<double>();
      burn_cpu += data["stacks"][s + 6].get<double>();
    }
  }
  burn_cpu = burn_cpu / 1000 / data["facts"]["samples"].get<double>();
  burn = 100 * burn / data["totalWeight"].get<double>();
  ASSERT_GT(burn, 50) << data.dump();

  testing::Chromium browser;
  ASSERT_TRUE(browser.Start(1200, 340)) << browser.error();
  ASSERT_TRUE(browser.Open("file://" + page.string(), "document.documentElement.dataset.renderMs"))
      << browser.error();
  EXPECT_EQ(browser.Evaluate("document.title"), "CPU flame graph");

  // The two burning threads' frames are the widest by their own time.
  auto widths = browser.Evaluate(kSelfWidths);
  ASSERT_TRUE(widths && widths->size() >= 2) << browser.error();
  EXPECT_EQ((*widths)[0][0], "SampleRuntime.burn") << widths->dump();
  EXPECT_EQ((*widths)[1][0], "SampleRuntime.burn") << widths->dump();

  // The search (here a regular expression) highlights them and sums what the data says.
  auto searched = browser.Evaluate(R"js((() => {
      const s = document.getElementById('search');
      s.value = '/Runtime\\.burn$/';
      s.dispatchEvent(new Event('input'));
      return [document.getElementById('matched').textContent,
              [...new Set([...document.querySelectorAll('#graph rect.match')].map(r => r.getAttribute('aria-label')))]];
  })())js");
  ASSERT_TRUE(searched) << browser.error();
  EXPECT_EQ((*searched)[0],
            fmt::format("Matched: {:.2f}% of CPU (share), {:.1f}% of one core", burn, burn_cpu));
  EXPECT_EQ((*searched)[1], nlohmann::json::array({"SampleRuntime.burn"}));
  // With GLEANER_SCREENSHOT_DIR set, a picture of the page with the search and the details of the
  // widest frame under the pointer (docs/images/flamegraph.png is one).
  if (const char* shots = std::getenv("GLEANER_SCREENSHOT_DIR")) {
    ASSERT_TRUE(browser.Evaluate(R"js((() => {
        const el = [...document.querySelectorAll('#graph rect')]
            .filter(r => r.getAttribute('aria-label') === 'SampleRuntime.burn')
            .sort((a, b) => b.getAttribute('width') - a.getAttribute('width'))[0];
        const r = el.getBoundingClientRect();
        el.dispatchEvent(new MouseEvent('mousemove', {bubbles: true, clientX: r.left + r.width / 3, clientY: r.top + 8}));
        return true;
    })())js"))
        << browser.error();
    auto png = browser.Screenshot();
    ASSERT_TRUE(png) << browser.error();
    std::ofstream(fs::path(shots) / "flamegraph.png", std::ios::binary) << *png;
  }

  // A click zooms into a frame: it spans the graph, its callers stay below it, faded.
  auto zoomed = browser.Evaluate(R"js((() => {
      const svg = document.getElementById('graph');
      const burn = [...svg.querySelectorAll('rect')].filter(r => r.getAttribute('aria-label') === 'SampleRuntime.burn')
          .sort((a, b) => b.getAttribute('width') - a.getAttribute('width'))[0];
      burn.dispatchEvent(new MouseEvent('click', {bubbles: true}));
      const shown = [...svg.querySelectorAll('rect:not(.faded)')];
      return [shown.length, shown[0].getAttribute('aria-label'), +shown[0].getAttribute('width') / +svg.getAttribute('width'),
              [...svg.querySelectorAll('rect.faded')].map(r => r.getAttribute('aria-label'))];
  })())js");
  ASSERT_TRUE(zoomed) << browser.error();
  EXPECT_EQ((*zoomed)[0], 1);
  EXPECT_EQ((*zoomed)[1], "SampleRuntime.burn");
  EXPECT_GT((*zoomed)[2].get<double>(), 0.99);
  EXPECT_TRUE(strings::Contains((*zoomed)[3].dump(), "java.lang.Thread.run")) << zoomed->dump();

  // Reset shows everything again; the selector limits the graph to the application of the waiting
  // threads, where nothing burns.
  auto selected = browser.Evaluate(R"js((() => {
      document.getElementById('reset').click();
      const all = document.querySelectorAll('#graph rect').length;
      const g = document.getElementById('group');
      g.value = [...g.options].find(o => o.parentNode.label === 'Application' && o.textContent === 'billing-app').value;
      g.dispatchEvent(new Event('change'));
      return [all, [...document.querySelectorAll('#graph rect')].some(r => r.getAttribute('aria-label') === 'SampleRuntime.burn'),
              document.querySelectorAll('#graph rect').length];
  })())js");
  ASSERT_TRUE(selected) << browser.error();
  EXPECT_GT((*selected)[0].get<int>(), 3);
  EXPECT_EQ((*selected)[1], false);
  EXPECT_LT((*selected)[2].get<int>(), (*selected)[0].get<int>());
}

TEST(FlameGraphBrowserTest, HostileNamesShowAsTextAndRunNothing) {
  testing::TempDir dir;
  auto rep = hostileReport();
  rep->ProfileFolder = dir.str();
  auto path = WriteFlameGraph(*rep);
  ASSERT_TRUE(path.ok()) << path.status().message();

  testing::Chromium browser;
  ASSERT_TRUE(browser.Start()) << browser.error();
  ASSERT_TRUE(browser.Open("file://" + *path, "document.documentElement.dataset.renderMs"))
      << browser.error();
  auto page = browser.Evaluate(R"js([document.title, document.querySelectorAll('img, b').length,
      document.querySelectorAll('svg [onload], [onerror]').length, document.querySelectorAll('script').length,
      [...document.querySelectorAll('#group option')].map(o => o.textContent),
      [...document.querySelectorAll('#graph rect')].map(r => r.getAttribute('aria-label'))])js");
  ASSERT_TRUE(page) << browser.error();
  EXPECT_EQ((*page)[0], "CPU flame graph");  // no injected handler ran
  EXPECT_EQ((*page)[1], 0);
  EXPECT_EQ((*page)[2], 0);
  EXPECT_EQ((*page)[3], 2);
  EXPECT_TRUE(strings::Contains((*page)[4].dump(), nlohmann::json(kHostileName).dump())) << page->dump();
  EXPECT_TRUE(strings::Contains((*page)[5].dump(), nlohmann::json(kHostileFrame).dump())) << page->dump();
  EXPECT_EQ(browser.Evaluate("document.getElementById('runtime').textContent"),
            "Runtime pid 4711 | host srv01 | home " + kHostileHome + " | version 4.3.0 | Java 17.0.15");

  // Hovering the hostile frame shows its name as text.
  auto hover = browser.Evaluate(R"js((() => {
      const r = [...document.querySelectorAll('#graph rect')].find(r => r.getAttribute('aria-label').startsWith('evil.'));
      r.dispatchEvent(new MouseEvent('mousemove', {bubbles: true, clientX: 10, clientY: 10}));
      return [document.getElementById('details').textContent, document.getElementById('tip').children.length, document.title];
  })())js");
  ASSERT_TRUE(hover) << browser.error();
  // Its share of the profile's CPU, and its CPU in percent of one core on average: (35 + 175) / 2.
  EXPECT_EQ((*hover)[0], kHostileFrame + ": 70.00% of CPU (share), 105.0% of one core, 2 samples");
  EXPECT_EQ((*hover)[1], 0);
  EXPECT_EQ((*hover)[2], "CPU flame graph");

  // Even markup that did get into the page could run nothing: the policy stops inline handlers and
  // scripts, while the page's own script still draws.
  std::string html = testing::ReadFile(*path);
  std::string planted =
      "<img src=x onerror=\"document.title='handler ran'\"><script>document.title='script ran'</script>";
  html.insert(html.find("<div id=\"facts\">"), planted);
  auto tampered = dir.Write("tampered.html", html);
  ASSERT_TRUE(browser.Open("file://" + tampered.string(), "document.documentElement.dataset.renderMs"))
      << browser.error();
  EXPECT_EQ(browser.Evaluate("document.title"), "CPU flame graph");
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('img').length"), 1);  // the markup is there
}

// A profile whose stacks are 220 frames deep: the page opens with the root in view below its
// header, every frame wide enough for a few characters labelled; the switch puts the root at the
// top, still in view; a zoom into a deep frame scrolls to it.
TEST(FlameGraphBrowserTest, DeepProfileOpensAtItsRootWithLabels) {
  auto layer = [](const std::string& package, int depth) {
    std::vector<std::string> frames;  // top first
    for (int i = depth - 1; i >= 0; --i)
      frames.push_back(fmt::format("{}.Layer{}.process(Layer{}.java:{})", package, i, i, 10 + i));
    return frames;
  };
  std::vector<std::string> deep = layer("org.vorn.runtime.core.internal.processor", 220);
  std::vector<std::string> branch = layer("org.vorn.runtime.core.internal.processor", 150);
  for (int i = 0; i < 70; ++i) {
    branch.insert(branch.begin(), fmt::format("com.acme.orders.Handler{}.handle(Handler{}.java:3)", i, i));
  }
  SampleThread a{"[VornRuntime].uber.01: [orders-api].placeOrder.CPU_LITE @7a", 1, "RUNNABLE", deep, 55.0};
  SampleThread b{"[VornRuntime].uber.02: [orders-api].score.BLOCKING @7b", 2, "RUNNABLE", branch, 30.0};
  SampleThread c{"pool-3-thread-7",
                 3,
                 "RUNNABLE",
                 {"java.util.concurrent.ThreadPoolExecutor.runWorker(ThreadPoolExecutor.java:1136)",
                  "java.lang.Thread.run(Thread.java:840)"},
                 15.0};
  auto rep = testing::MakeReport({{a, b, c}, {a, b, c}, {a, b, c}}, "4.3.0", {180, 190, 200});
  rep->Runtime = {"4711", "srv01.example.invalid", "/opt/vorn", "4.3.0", "17.0.15"};
  testing::TempDir dir;
  rep->ProfileFolder = dir.str();
  auto path = WriteFlameGraph(*rep);
  ASSERT_TRUE(path.ok()) << path.status().message();

  testing::Chromium browser;
  ASSERT_TRUE(browser.Start(1400, 900)) << browser.error();
  ASSERT_TRUE(browser.Open("file://" + *path, "document.documentElement.dataset.renderMs"))
      << browser.error();
  // What the first screen shows: the root (node 0) and its header; the frames in view that are at
  // least 40 pixels wide, and how many of them have no label at their place.
  const std::string first_screen = R"js((() => {
      const inView = el => { const r = el.getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight && r.height > 0; };
      const root = document.querySelector('#graph rect[data-n="0"]');
      const labels = new Map([...document.querySelectorAll('#graph text')].map(t => [t.getAttribute('data-n'), t.textContent]));
      const wide = [...document.querySelectorAll('#graph rect')].filter(r => inView(r) && +r.getAttribute('width') >= 40);
      const unlabelled = wide.filter(r => !labels.get(r.getAttribute('data-n')));
      return [inView(root), inView(document.getElementById('runtime')), document.getElementById('runtime').textContent,
              wide.length, unlabelled.map(r => r.getAttribute('aria-label')),
              labels.get('0'),
              +document.getElementById('graph').getAttribute('height')];
  })())js";
  auto shown = browser.Evaluate(first_screen);
  ASSERT_TRUE(shown) << browser.error();
  EXPECT_EQ((*shown)[0], true) << shown->dump();
  EXPECT_EQ((*shown)[1], true) << shown->dump();
  EXPECT_EQ((*shown)[2],
            "Runtime pid 4711 | host srv01.example.invalid | home /opt/vorn | version 4.3.0 | Java 17.0.15");
  EXPECT_GT((*shown)[3].get<int>(), 20) << shown->dump();
  EXPECT_EQ((*shown)[4], nlohmann::json::array()) << shown->dump();
  EXPECT_EQ((*shown)[5], "all threads");
  EXPECT_GT((*shown)[6].get<int>(), 900 * 3);  // far taller than the window
  // A frame too narrow for its whole name (the pool thread's 15 %) shows its class and method.
  auto short_labels =
      browser.Evaluate(R"js([...document.querySelectorAll('#graph text')].map(t => t.textContent)
      .filter(t => t === 'ThreadPoolExecutor.runWorker').length)js");
  ASSERT_TRUE(short_labels) << browser.error();
  EXPECT_EQ(short_labels->get<int>(), 1);
  if (const char* shots = std::getenv("GLEANER_SCREENSHOT_DIR")) {
    auto png = browser.Screenshot();
    ASSERT_TRUE(png) << browser.error();
    std::ofstream(fs::path(shots) / "flamegraph_deep.png", std::ios::binary) << *png;
  }

  // Upside down: the root at the top of the graph, still in view, still labelled.
  ASSERT_TRUE(browser.Evaluate(
      R"js((() => { const f = document.getElementById('flip'); f.click(); return f.checked; })())js"));
  auto flipped = browser.Evaluate(first_screen);
  ASSERT_TRUE(flipped) << browser.error();
  EXPECT_EQ((*flipped)[0], true) << flipped->dump();
  EXPECT_EQ((*flipped)[4], nlohmann::json::array()) << flipped->dump();
  EXPECT_EQ(browser.Evaluate("+document.querySelector('#graph rect[data-n=\"0\"]').getAttribute('y')"), 0);
  if (const char* shots = std::getenv("GLEANER_SCREENSHOT_DIR")) {
    auto png = browser.Screenshot();
    ASSERT_TRUE(png) << browser.error();
    std::ofstream(fs::path(shots) / "flamegraph_deep_flipped.png", std::ios::binary) << *png;
  }

  // A zoom into a frame 200 levels up scrolls to it; back to the flame, the reset shows the root.
  auto zoomed = browser.Evaluate(R"js((() => {
      document.getElementById('flip').click();
      const el = [...document.querySelectorAll('#graph rect')].find(r => r.getAttribute('aria-label') === 'org.vorn.runtime.core.internal.processor.Layer199.process');
      el.dispatchEvent(new MouseEvent('click', {bubbles: true}));
      const z = [...document.querySelectorAll('#graph rect:not(.faded)')].find(r => r.getAttribute('aria-label') === 'org.vorn.runtime.core.internal.processor.Layer199.process');
      const r = z.getBoundingClientRect();
      const inZoom = r.top >= 0 && r.bottom <= innerHeight;
      document.getElementById('reset').click();
      const root = document.querySelector('#graph rect[data-n="0"]').getBoundingClientRect();
      return [inZoom, root.top >= 0 && root.bottom <= innerHeight];
  })())js");
  ASSERT_TRUE(zoomed) << browser.error();
  EXPECT_EQ(*zoomed, nlohmann::json::array({true, true}));
}

}  // namespace
}  // namespace gleaner::flamegraph
