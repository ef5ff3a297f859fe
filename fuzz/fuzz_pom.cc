// Fuzzes the project-file (POM) reader with property resolution and version normalisation.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "pom/maven_project.h"

// Parses the fuzz bytes as a project file and, on success, drives the version and property lookups
// over what it declares, dropping every result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gleaner::fuzz::Quiet();
  auto project = gleaner::pom::ParseString(gleaner::fuzz::Text(data, size));
  if (!project.ok()) return 0;
  project->VornVersion();
  // The project's, its parent's and each dependency's version all go through normalisation.
  project->NormalizeVersion(project->Version);
  project->NormalizeVersion(project->Parent.Version);
  for (const auto& d : project->Dependencies) project->NormalizeVersion(d.Version);
  for (const auto& [name, value] : project->Properties) project->GetProperty(name);
  return 0;
}
