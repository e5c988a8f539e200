# Front door: `make test` does everything on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=

DEB_PACKAGES := build-essential cmake pkg-config git clang \
  libssl-dev libcurl4-openssl-dev zlib1g-dev libbz2-dev \
  nlohmann-json3-dev libfmt-dev libexpected-dev libcpp-httplib-dev \
  libgtest-dev libgmock-dev libbenchmark-dev bsdiff openssl

.PHONY: deps build test demo clean

deps:
	@missing=$$(for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing: $$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The agent against the reference manager and (without Ollama) the model
# stand-in on loopback ports for about 30 s, then the manager's table.
demo: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS) --target zelk-agent zelk-devmanager zelk-model-standin
	tools/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
