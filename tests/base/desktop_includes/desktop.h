// What BaseKnowsNoDesktopRefusesDesktopIncludes expects the check to refuse
// (every include but nlohmann's and base's); never compiled.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <asio.hpp>
#include <nlohmann/json.hpp>
#include "app/context.h"
#include "base/json.h"
#include "shell/runtime.h"
#include "speaker/input.h"
