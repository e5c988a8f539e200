// Variants of the agent built from this source tree with their own build
// settings (version, update period, update URLs, release key), for end-to-end
// update tests. Each variant is built once into a cached copy under
// ZELK_BINARY_DIR/update-e2e and rebuilt only when the main agent, or one of
// the variant's input files, is newer than the copy.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct AgentBuild {
  std::string name;                    // file name of the cached copy
  std::vector<std::string> settings;   // cmake -D arguments
  std::vector<std::string> inputs;     // files the settings name
};

// The folder of the cached copies.
std::string agentBuildCache();

// The cached copy of `name`.
std::string agentBuildPath(const std::string& name);

// Builds each stale variant, one after the other, in the CMake tree
// ZELK_BINARY_DIR-`tree` (beside the main build folder), configured with `treeFlags` (cmake arguments
// shared by all variants, such as the build type) and each one's settings. Test processes may run side by side: a folder
// made with mkdir in the cache serves as their lock. Returns "" or the
// failing command with the build log's tail.
std::string ensureAgentBuilds(const std::string& tree, const std::string& treeFlags,
                              const std::vector<AgentBuild>& builds);

}  // namespace testsupport
