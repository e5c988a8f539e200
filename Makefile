# Front door: `make test` does everything on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=
# The project's own builds keep warnings fatal; a plain cmake build does not.
DEV_FLAGS := -DZELK_WERROR=ON

DEB_PACKAGES := build-essential cmake pkg-config git clang libclang-rt-14-dev \
  libssl-dev libcurl4-openssl-dev zlib1g-dev libbz2-dev \
  nlohmann-json3-dev libfmt-dev libexpected-dev libcpp-httplib-dev \
  libgtest-dev libgmock-dev libbenchmark-dev bsdiff openssl ccache \
  shellcheck debootstrap

.PHONY: deps build test test-asan test-tsan test-sanitizers fuzz-build fuzz fuzz-ci demo clean \
  release-deps release release-all release-check darwin-compile-check

# $(call apt_install,PACKAGES): installs those of PACKAGES that are missing
# (apt-get as root, else through sudo).
define apt_install
	@missing=$$(for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing: $$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

# $(call configure,BUILD_DIR,FLAGS): configures a build folder.
configure = cmake -S . -B $(1) $(DEV_FLAGS) $(2)

# Test tools that Debian ships only inside larger packages, kept in a cache
# folder (pinned and checked there): promtool, for the metrics format.
TEST_TOOLS_CACHE ?= $(HOME)/.cache/zelk-agent

deps:
	$(call apt_install,$(DEB_PACKAGES))
	tools/test-deps/promtool.sh $(TEST_TOOLS_CACHE)

build: deps
	$(call configure,$(BUILD),$(CMAKE_FLAGS))
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The agent against the reference manager and (without Ollama) the model
# stand-in on loopback ports for about 30 s, then the manager's table.
demo: deps
	$(call configure,$(BUILD),$(CMAKE_FLAGS))
	cmake --build $(BUILD) -j$(JOBS) --target zelk-agent zelk-devmanager zelk-model-standin
	tools/demo.sh $(BUILD)

# The suite again under AddressSanitizer + UndefinedBehaviorSanitizer (clang),
# and the concurrent parts (ticker, task loop, manager exchange, the patch
# applier's decompressing threads, the running agent) under ThreadSanitizer.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
SAN_CMAKE := -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

test-asan: deps
	$(call configure,$(ASAN_BUILD),$(SAN_CMAKE) -DZELK_SANITIZE=ON)
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j$(JOBS)

test-tsan: deps
	$(call configure,$(TSAN_BUILD),$(SAN_CMAKE) -DZELK_TSAN=ON)
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target zelk-agent zelk_cmd_tests zelk_mgrclient_tests zelk_update_tests zelk_e2e_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure --no-tests=error -j$(JOBS) -R 'Ticker|TaskLoop|Exchange|MgrClient|RuntimeTest|RuntimeStart|RegisterE2E|ApplyPatch'

test-sanitizers: test-asan test-tsan

# libFuzzer targets for everything that reads outside input (clang):
# `make fuzz` for a long run, `make fuzz-ci` for the short one CI makes.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_CI_SECONDS ?= 8

fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZELK_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-ci: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_CI_SECONDS)

# The release executable dist/zelk-agent: the agent alone, built by Zig's
# clang for glibc 2.28 with libc++, OpenSSL, zlib, libbz2 and a minimal
# libcurl linked in, so that it needs nothing on the machine but glibc.
# Beside it dist/zelk-agent.versions lists the version of each of those.
# Same build settings as `make build`, CMAKE_FLAGS included. The toolchain
# and the source packages it builds are pinned in tools/release/ and cached
# in RELEASE_DEPS (the first run takes a few minutes more).
#
# `make release PLATFORM=KEY` makes dist/KEY/zelk-agent (and its .versions)
# for one platform key of RELEASE_PLATFORMS, in the build folder
# RELEASE_BUILD-KEY; `make release-all` makes all of them. Without PLATFORM,
# `make release` makes dist/zelk-agent for this machine's key in
# RELEASE_BUILD.
RELEASE_BUILD ?= build-release
RELEASE_DEPS ?= .deps/release
RELEASE_PLATFORMS := linux-amd64 linux-arm64 darwin-amd64 darwin-arm64
HOST_PLATFORM := $(shell tools/release/platform-key.sh)
PLATFORM ?=
ifeq ($(PLATFORM),)
release_key := $(HOST_PLATFORM)
release_build := $(RELEASE_BUILD)
release_out := dist/zelk-agent
else
ifeq ($(filter $(PLATFORM),$(RELEASE_PLATFORMS)),)
$(error PLATFORM=$(PLATFORM) is not one of: $(RELEASE_PLATFORMS))
endif
release_key := $(PLATFORM)
release_build := $(RELEASE_BUILD)-$(PLATFORM)
release_out := dist/$(PLATFORM)/zelk-agent
endif
RELEASE_PACKAGES := cmake dpkg-dev patch binutils debian-archive-keyring debian-keyring \
  libssl-dev zlib1g-dev nlohmann-json3-dev libfmt-dev libexpected-dev \
  libcurl4-openssl-dev libbz2-dev python3-macholib python3-yaml
# llvm-strip for the files GNU strip does not read (another architecture's
# ELF, Mach-O); llvm-objdump and llvm-nm for check-macho.
ifneq ($(release_key),$(HOST_PLATFORM))
RELEASE_PACKAGES += llvm-14
endif

release-deps:
	$(call apt_install,$(RELEASE_PACKAGES) $$(command -v npm >/dev/null || echo npm))
	JOBS=$(JOBS) tools/release/deps.sh $(RELEASE_DEPS) $(release_key)

release: release-deps
	JOBS=$(JOBS) tools/release/build.sh $(release_key) $(RELEASE_DEPS) $(release_build) $(release_out) \
	  $(DEV_FLAGS) $(CMAKE_FLAGS)
	tools/release/archive.sh dist $(release_key) $(release_out) \
	  "$$(sed -n 's/^ZELK_VERSION:STRING=//p' $(release_build)/CMakeCache.txt)"

release-all:
	@for key in $(RELEASE_PLATFORMS); do \
	  $(MAKE) --no-print-directory release PLATFORM=$$key || exit 1; done

# Every source file of the agent compiled for macOS on x86-64 and arm64 by
# Zig's clang against its macOS 11 headers (syntax only, nothing linked), so
# that a call macOS lacks fails the day it is written.
darwin-compile-check: release-deps
	JOBS=$(JOBS) tools/release/darwin-compile-check.sh $(RELEASE_DEPS)

# The release executable in a Debian 11 root file system (debootstrap, kept
# in RELEASE_ROOTS between runs): `--help` as on this machine, and `start`
# pushing a scored task to the reference manager on loopback. Needs root.
# PLATFORM=linux-arm64 runs dist/linux-arm64/zelk-agent in an arm64 root
# through qemu (its `--help` must print what this machine's file prints).
# Without PLATFORM it also updates a release file of one version to the
# next one published by publish-update (update-check.sh).
RELEASE_ROOTS ?= .deps/roots

release-check: release deps
ifneq ($(filter darwin-%,$(release_key)),)
	@test -f tools/release/check-macho.sh || { echo "release-check: $(release_key):" \
	  "tools/release/check-macho.sh, which checks a macOS executable, is not there yet" >&2; exit 1; }
	bash tools/release/check-macho.sh $(release_out) $(release_key)
else
	$(call apt_install,debootstrap $(if $(filter linux-arm64,$(release_key)),qemu-user-static))
	$(call configure,$(BUILD),$(CMAKE_FLAGS))
	cmake --build $(BUILD) -j$(JOBS) --target zelk-devmanager zelk-model-standin zelk-bspatch
ifeq ($(release_key),$(HOST_PLATFORM))
	tools/release/release-check.sh $(release_out) $(BUILD) $(RELEASE_ROOTS) $(release_key)
	JOBS=$(JOBS) tools/release/update-check.sh $(release_build) $(BUILD) $(RELEASE_ROOTS)
else
	$(MAKE) --no-print-directory release PLATFORM=
	tools/release/release-check.sh $(release_out) $(BUILD) $(RELEASE_ROOTS) $(release_key) dist/zelk-agent
endif
endif

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD) \
	  $(addprefix $(RELEASE_BUILD)-,$(RELEASE_PLATFORMS)) dist
