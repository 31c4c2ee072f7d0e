/*
 * Turns a plug-in file into an owned bundle: map the library, find its C entry point, check the
 * ABI version and both function pointers, then let the plug-in build its bundle. Failures return
 * null through one helper, which writes a message only when the caller gave a place for it. The
 * destructor hands the bundle back to the plug-in's own destroy function.
 */
#include "Platform/widgets/WidgetExtensionLoader.h"

#include <dlfcn.h>

namespace tavelo::widgets {

std::unique_ptr<WidgetExtension> WidgetExtension::load(const std::filesystem::path& file, std::string* error) {
    auto fail = [&](std::string text) -> std::unique_ptr<WidgetExtension> {
        if (error) *error = std::move(text);
        return nullptr;
    };
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return fail("widget plug-in not found: " + file.string());
    // RTLD_NOW resolves undefined symbols here, so a missing one fails the load instead of a later
    // call; RTLD_LOCAL keeps the plug-in's names out of libraries loaded afterwards.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return fail("widget plug-in cannot be loaded: " + file.string() + ": " + (why ? why : "unknown error"));
    }
    auto entryPoint = reinterpret_cast<TaveloWidgetExtensionEntry>(::dlsym(handle, kTaveloWidgetExtensionSymbol));
    const TaveloWidgetExtension* entry = entryPoint ? entryPoint() : nullptr;
    if (!entry) {
        ::dlclose(handle);
        return fail("widget plug-in has no entry point " + std::string(kTaveloWidgetExtensionSymbol) + ": " +
                    file.string());
    }
    if (entry->abiVersion != kWidgetKitABIVersion || !entry->createBundle || !entry->destroyBundle) {
        // The entry may lie in the plug-in's own memory, so the number is copied out before the
        // library is closed.
        const int version = entry->abiVersion;
        ::dlclose(handle);
        return fail("widget plug-in has ABI version " + std::to_string(version) + ", this host needs " +
                    std::to_string(kWidgetKitABIVersion) + ": " + file.string());
    }
    std::unique_ptr<WidgetExtension> extension(new WidgetExtension);
    extension->handle_ = handle;
    extension->entry_ = entry;
    extension->bundle_ = entry->createBundle();
    if (!extension->bundle_) return fail("widget plug-in made no bundle: " + file.string());
    return extension;
}

WidgetExtension::~WidgetExtension() {
    if (bundle_) entry_->destroyBundle(bundle_);
    // The plug-in's QML types and resources may still be referenced by Qt until
    // the process ends: keep the library mapped.
}

}  // namespace tavelo::widgets
