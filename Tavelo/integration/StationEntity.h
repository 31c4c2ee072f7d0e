#pragma once

#include "Tavelo/model/Station.h"

#include <string>
#include <vector>

namespace tavelo {

// A favorite as the desktop sees it: in intent queries and in search.
struct StationEntity {
    std::string id;  // upper-case UUID text
    std::string name;

    // What search matches besides the name: "radio", "station", "stream", the name.
    std::vector<std::string> keywords() const;
    static constexpr const char* contentDescription = "Internet stream";

    friend bool operator==(const StationEntity&, const StationEntity&) = default;
};

// The entities of the stored favorites, in their order.
class StationEntityQuery {
public:
    static std::vector<StationEntity> suggestedEntities(const std::vector<Station>& favorites);
    // Those whose id is among ids, in the favorites' order; unknown ids are left out.
    static std::vector<StationEntity> entities(const std::vector<Station>& favorites,
                                               const std::vector<std::string>& ids);
};

}  // namespace tavelo
