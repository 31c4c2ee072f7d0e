#pragma once
// The plug-in's bundle: the three widgets, their providers and the content
// that hands an entry to its QML view.

#include "TaveloWidgetMacExtension/SnapshotProviders.h"

#include "Platform/widgets/WidgetKit.h"

namespace tavelo {

inline constexpr const char* kTaveloSmallWidget = "TaveloSmallWidget";
inline constexpr const char* kTaveloStationsWidget = "TaveloStationsWidget";
inline constexpr const char* kTaveloMediumWidget = "TaveloMediumWidget";
inline constexpr const char* kTaveloWidgetURL = "tavelo://open";

// The bundle reading its files from `container` (the shared container by default).
widgets::WidgetBundle makeTaveloWidgetMacBundle(ContainerLocator container);

}  // namespace tavelo
