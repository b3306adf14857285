/*
 * A function-local static gives one lazily built, thread-safe settings object.
 */
#include "global_settings.h"

namespace kv {

TImageGlobalSettings& ImageGlobalSettings() {
    static TImageGlobalSettings settings;
    return settings;
}

}  // namespace kv
