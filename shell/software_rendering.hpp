// Corner: WebKit's compositor on a desktop without GPU rendering.
//
// Where GL is drawn in software (a virtual X server such as Xvfb, a VM or a
// remote desktop without DRI, a machine with no GPU render node), WebKitGTK's
// compositing mode renders every frame through a software GL stack: the first
// frame waits for that stack to start (a few hundred ms) and each later frame
// that shows a change costs 20-90 ms, so a streamed answer cannot draw at 60
// frames a second. The page is plain 2D content; drawing it without the
// compositor is fast and steady there. Where a GPU is available the engine's
// default stays.
#pragma once

#include <webkit2/webkit2.h>

namespace shell {

/** True when GL on this display can only be drawn in software (found out once per process). */
bool gl_is_software_only();

/** Draws without the compositor where GL is software only. */
void apply_rendering_policy(WebKitSettings* settings);

// Tells the page that it is drawn without the compositor (data-drawing="software"
// on the root element, set before anything is painted): there every pixel an
// animation or a scroll moves is painted again on the CPU, together with
// everything between it and any other change of the same frame, so the page
// keeps such changes few and close together.
inline constexpr const char* kSoftwareDrawingMark = R"JS(
(() => {
  const mark = () => document.documentElement && (document.documentElement.dataset.drawing = 'software');
  if (!mark()) new MutationObserver((_, o) => mark() && o.disconnect()).observe(document, { childList: true });
})();
)JS";

// Only for windows driven by WebDriver (tests): drawn without the compositor,
// WebKitGTK takes a WebDriver screenshot only at the page's next presentation
// update, which never comes while the page stands still, so the screenshot
// waits forever. A one-pixel, all but transparent element that keeps turning
// gives every frame an update. It also makes every frame paint from the
// window's corner, so benchmarks pause it (it carries data-automation-ticker)
// to measure the page as a user's window draws it.
inline constexpr const char* kAutomationFrameTicker = R"JS(
document.addEventListener('DOMContentLoaded', () => {
  const tick = document.createElement('div');
  tick.setAttribute('aria-hidden', 'true');
  tick.setAttribute('data-automation-ticker', '');
  tick.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none;z-index:2147483647';
  document.body.appendChild(tick);
  tick.animate([{ transform: 'rotate(0deg)' }, { transform: 'rotate(360deg)' }], { duration: 1000, iterations: Infinity });
});
)JS";

}  // namespace shell
