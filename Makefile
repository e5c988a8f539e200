# Front door: `make test` does everything on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=
# The project's own builds keep warnings fatal; a plain cmake build does not.
DEV_FLAGS := -DZELK_WERROR=ON

DEB_PACKAGES := build-essential cmake pkg-config git clang libclang-rt-14-dev \
  libssl-dev libcurl4-openssl-dev zlib1g-dev libbz2-dev \
  nlohmann-json3-dev libfmt-dev libexpected-dev libcpp-httplib-dev \
  libgtest-dev libgmock-dev libbenchmark-dev bsdiff openssl ccache

.PHONY: deps build test test-asan test-tsan test-sanitizers fuzz-build fuzz fuzz-ci demo clean \
  release-deps release release-check darwin-compile-check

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

deps:
	$(call apt_install,$(DEB_PACKAGES))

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
# and the concurrent parts (ticker, task loop, manager exchange, the running
# agent) under ThreadSanitizer.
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
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target zelk-agent zelk_cmd_tests zelk_mgrclient_tests zelk_e2e_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure --no-tests=error -j$(JOBS) -R 'Ticker|TaskLoop|Exchange|MgrClient|RuntimeTest|RuntimeStart|RegisterE2E'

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
RELEASE_BUILD ?= build-release
RELEASE_DEPS ?= .deps/release
RELEASE_PACKAGES := cmake dpkg-dev patch binutils debian-archive-keyring debian-keyring \
  libssl-dev zlib1g-dev nlohmann-json3-dev libfmt-dev libexpected-dev \
  libcurl4-openssl-dev libbz2-dev llvm-14 python3-macholib python3-yaml

release-deps:
	$(call apt_install,$(RELEASE_PACKAGES) $$(command -v npm >/dev/null || echo npm))
	JOBS=$(JOBS) tools/release/deps.sh $(RELEASE_DEPS)

release: release-deps
	$(call configure,$(RELEASE_BUILD),-DCMAKE_TOOLCHAIN_FILE=$(abspath $(RELEASE_DEPS))/toolchain.cmake \
	  -DBUILD_TESTING=OFF -DZELK_TOOLS=OFF -DZELK_CCACHE=OFF $(CMAKE_FLAGS))
	cmake --build $(RELEASE_BUILD) -j$(JOBS) --target zelk-agent
	mkdir -p dist
	strip -o dist/zelk-agent.tmp $(RELEASE_BUILD)/zelk-agent
	tools/release/check-artifact.sh dist/zelk-agent.tmp
	{ echo "zelk-agent     $$(sed -n 's/^ZELK_VERSION:STRING=//p' $(RELEASE_BUILD)/CMakeCache.txt)"; \
	  cat $(RELEASE_DEPS)/versions; } >dist/zelk-agent.versions.tmp
	mv -f dist/zelk-agent.tmp dist/zelk-agent
	mv -f dist/zelk-agent.versions.tmp dist/zelk-agent.versions
	@echo "dist/zelk-agent: the release executable ($$(stat -c %s dist/zelk-agent) bytes)"
	@echo "dist/zelk-agent.versions: what it links in"; sed 's/^/  /' dist/zelk-agent.versions

# Every source file of the agent compiled for macOS on x86-64 and arm64 by
# Zig's clang against its macOS 11 headers (syntax only, nothing linked), so
# that a call macOS lacks fails the day it is written.
darwin-compile-check: release-deps
	JOBS=$(JOBS) tools/release/darwin-compile-check.sh $(RELEASE_DEPS)

# The release executable in a Debian 11 root file system (debootstrap, kept
# in RELEASE_ROOTS between runs): `--help` as on this machine, and `start`
# pushing a scored task to the reference manager on loopback. Needs root.
RELEASE_ROOTS ?= .deps/roots

release-check: release deps
	$(call apt_install,debootstrap)
	$(call configure,$(BUILD),$(CMAKE_FLAGS))
	cmake --build $(BUILD) -j$(JOBS) --target zelk-devmanager zelk-model-standin
	tools/release/release-check.sh dist/zelk-agent $(BUILD) $(RELEASE_ROOTS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD) dist
