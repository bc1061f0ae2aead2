// What BaseKnowsNoDesktopRefusesDesktopIncludes expects the check to refuse
// (each line but the last two); never compiled.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <libsoup/soup.h>
#include <asio.hpp>
#include "shell/runtime.h"
#include "app/context.h"
#include "speaker/input.h"
#include <nlohmann/json.hpp>
#include "base/json.h"
