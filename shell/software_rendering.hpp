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

/** True when GL on this display can only be drawn in software. */
bool gl_is_software_only();

/** Draws without the compositor where GL is software only (found out once per process). */
void apply_rendering_policy(WebKitSettings* settings);

}  // namespace shell
