# Kestrix: `make run` builds and starts the program, `make test` builds and
# runs every test layer. Both install what is missing first.
.PHONY: all deps build native ui run test test-native test-ui test-e2e test-package bench bench-chat package clean

BUILD_DIR := build
JOBS ?= $(shell nproc)
# The build steps write their whole output here; the terminal shows one line
# per step and the errors (scripts/quietly.sh).
LOG := $(BUILD_DIR)/make.log
QUIET := scripts/quietly.sh $(LOG)

# The Node.js the set-up fetches when the machine has none new enough
# (scripts/deps.sh) comes first for every step.
export PATH := $(CURDIR)/.tools/node/bin:$(PATH)

# The page is rebuilt (type check and bundle) only when its sources or its
# configuration changed; an unchanged dist/ also leaves the executable alone.
# The folders count too: a removed file changes its folder's time.
UI_SOURCES := $(shell find ui -type d | sed 's|^ui$$|ui/.|'; find ui -type f ! -name '*.test.ts' ! -name '*.test.tsx' ! -path 'ui/test/*') \
	package.json package-lock.json vite.config.ts tsconfig.json

all: build

deps:
	@mkdir -p $(BUILD_DIR) && : >$(LOG)
	@$(QUIET) scripts/deps.sh || { echo "error: installing what the build needs failed" >&2; exit 1; }

dist/index.html: $(UI_SOURCES) | deps
	@echo "==> Building the page (type check and bundle)"
	@$(QUIET) npm run --silent build || { echo "error: building the page failed" >&2; exit 1; }

ui: deps dist/index.html

# A build folder copied or moved with its checkout still names the old
# folder: it is configured again for this one (scripts/own-build-dir.sh).
native: ui
	@scripts/own-build-dir.sh $(BUILD_DIR)
	@[ -f $(BUILD_DIR)/CMakeCache.txt ] || { echo "==> Configuring the native build"; $(QUIET) cmake --preset default; }
	@echo "==> Building the program"
	@$(QUIET) cmake --build $(BUILD_DIR) -j $(JOBS) --target kestrix || { echo "error: building the program failed" >&2; exit 1; }

build: native

run: build
	@scripts/run.sh

test: build
	@echo "==> Building the native tests"
	@cmake --build $(BUILD_DIR) -j $(JOBS) || { echo "error: building the native tests failed" >&2; exit 1; }
	@$(MAKE) --no-print-directory test-native test-ui test-e2e test-package

# The native tests run on a private desktop: some open real windows, and the
# secret-store test talks to a private keyring.
test-native:
	@echo "==> Native tests (CTest)"
	@scripts/with-desktop.sh bash -c 'cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)' || { echo "error: the native tests failed" >&2; exit 1; }

test-ui:
	@echo "==> Page and tool tests (Vitest)"
	@npx vitest run || { echo "error: the page tests failed" >&2; exit 1; }

test-e2e:
	@echo "==> End-to-end tests (the real program through WebKitWebDriver)"
	@scripts/e2e.sh || { echo "error: the end-to-end tests failed" >&2; exit 1; }

test-package:
	@echo "==> Build folder and package tests (make package without a key and with a throw-away one)"
	@scripts/with-desktop.sh node --test scripts/build-dir.test.mjs scripts/package.test.mjs || { echo "error: the build folder or package test failed" >&2; exit 1; }

bench: build
	@echo "==> Building the bare WebKitGTK window for comparison"
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kestrix_bench_floor
	@scripts/with-desktop.sh node scripts/bench-startup.mjs

# The Debian package and the signed release files for the updater.
package: ui
	@scripts/package.sh

bench-chat: build
	scripts/with-desktop.sh node scripts/bench-chat.mjs

clean:
	rm -rf $(BUILD_DIR) build-debug build-package dist
