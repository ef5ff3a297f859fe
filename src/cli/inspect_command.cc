// The inspect command: reads a bundle the tool made (a zip, its first chunk or a work folder) in
// place and writes what it finds as one HTML page, with the findings on standard output.
#include <string>

#include "base/console_output.h"
#include "base/exit_codes.h"
#include "base/logger.h"
#include "base/strings.h"
#include "cli/commands.h"
#include "inspect/chunk_source.h"
#include "inspect/findings.h"
#include "inspect/findings_output.h"
#include "inspect/inspection.h"
#include "inspect/report_page.h"

namespace gleaner::cli {
namespace {

// "<bundle name>_inspect.html" in the current folder: the zip's name without ".zip" and
// "_chunkNNN", or the folder's name.
std::string defaultPage(std::string bundle) {
  while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
  if (inspect::IsChunkName(bundle)) bundle = bundle.substr(0, bundle.rfind("_chunk"));
  size_t slash = bundle.rfind('/');
  std::string name = slash == std::string::npos ? bundle : bundle.substr(slash + 1);
  if (strings::EndsWith(name, ".zip")) name.resize(name.size() - 4);
  if (name.empty() || name == "." || name == "..") name = "bundle";
  return name + "_inspect.html";
}

Result<int> inspectBundle(const Session& session, const InspectFlags& flags) {
  if (flags.bundle.empty())
    return Status::Error("inspect needs a bundle: a zip, its first chunk or a work folder");
  Result<inspect::Inspection> inspection = inspect::InspectBundle(flags.bundle, session.env.clock->Now());
  if (!inspection.ok()) return inspection.status().Wrap("can't inspect " + flags.bundle);
  std::vector<inspect::Finding> findings = inspect::Evaluate(*inspection);
  std::string page = flags.output.empty() ? defaultPage(flags.bundle) : flags.output;
  Status written = inspect::WriteInspectionPage(page, *inspection, findings);
  if (!written.ok()) return written.Wrap("can't write the inspection page");
  if (session.globals.json) {
    console::PrintResult(inspect::FindingsJSON(*inspection, findings, page));
  } else {
    console::Print(inspect::FindingsText(*inspection, findings, page));
  }
  log::Info("Inspection of {} written to {}", inspection->origin, page);
  return kExitOk;
}

}  // namespace

Result<int> RunInspect(const Session& session, const InspectFlags& flags) {
  return inspectBundle(session, flags);
}

}  // namespace gleaner::cli
