#pragma once

#include "Platform/widgets/WidgetKit.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tavelo::widgets {

// A widget plug-in opened with dlopen: its bundle lives as long as this object.
class WidgetExtension {
public:
    // Nothing, with one line in `error`, when the file is missing, is no
    // plug-in, or was built for another ABI version.
    static std::unique_ptr<WidgetExtension> load(const std::filesystem::path& file, std::string* error);
    ~WidgetExtension();
    WidgetExtension(const WidgetExtension&) = delete;
    WidgetExtension& operator=(const WidgetExtension&) = delete;

    const WidgetBundle& bundle() const { return *bundle_; }

private:
    WidgetExtension() = default;
    void* handle_ = nullptr;
    const TaveloWidgetExtension* entry_ = nullptr;
    WidgetBundle* bundle_ = nullptr;
};

}  // namespace tavelo::widgets
