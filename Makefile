# Kestrix: `make run` builds and starts the program, `make test` builds and
# runs every test layer. Both install what is missing first.
.PHONY: all deps build native ui run test test-native test-ui test-e2e bench bench-chat clean

BUILD_DIR := build
JOBS ?= $(shell nproc)

all: build

deps:
	@scripts/deps.sh

ui: deps
	npm run build

native: ui
	@[ -f $(BUILD_DIR)/CMakeCache.txt ] || cmake --preset default >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kestrix

build: native

run: build
	@scripts/run.sh

test: build
	cmake --build $(BUILD_DIR) -j $(JOBS)
	$(MAKE) --no-print-directory test-native test-ui test-e2e

# The native tests run on a private desktop: some open real windows, and the
# secret-store test talks to a private keyring.
test-native:
	scripts/with-desktop.sh bash -c 'cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)'

test-ui:
	npx vitest run

test-e2e:
	scripts/e2e.sh

bench: build
	scripts/with-desktop.sh node scripts/bench-startup.mjs

bench-chat: build
	scripts/with-desktop.sh node scripts/bench-chat.mjs

clean:
	rm -rf $(BUILD_DIR) build-debug dist
