// A widget plug-in built for another ABI version: the host must refuse it
// without calling anything in it.
#include "Platform/widgets/WidgetKit.h"

#include <cstdlib>

namespace {
tavelo::widgets::WidgetBundle* createBundle() { std::abort(); }
void destroyBundle(tavelo::widgets::WidgetBundle*) { std::abort(); }
}  // namespace

extern "C" __attribute__((visibility("default"))) const TaveloWidgetExtension* tavelo_widget_extension() {
    static const TaveloWidgetExtension extension{tavelo::widgets::kWidgetKitABIVersion + 998, createBundle,
                                                 destroyBundle};
    return &extension;
}
