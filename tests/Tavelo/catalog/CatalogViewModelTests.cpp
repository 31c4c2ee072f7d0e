/*
 * Drives a CatalogViewModel through typing, paging, filters and catalog updates, with a scripted
 * search service, virtual time and a settings file in the temporary directory. Each search the
 * model makes is recorded in the service with an open promise. The test advances virtual time
 * until the request exists, fulfils the promise, drains the loop and then looks at the model.
 * Observers on the fixture's notification center collect posted station lists and count country
 * posts. Order matters: a typed search reaches the service only after 150 ms of virtual time, so
 * an answer given earlier would go to an older call.
 */
#include "Tavelo/catalog/CatalogViewModel.h"
#include "Tavelo/model/Notifications.h"
#include "Tavelo/model/SettingsKeyContract.h"

#include "Platform/foundation/SettingsStore.h"
#include "Platform/runtime/NotificationCenter.h"
#include "Platform/runtime/VirtualTime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace tavelo {
namespace {

using namespace std::chrono_literals;

// A search service whose answers the test hands out, one call at a time.
class ScriptedSearch final : public StationSearchServiceProtocol {
public:
    // With an error set, search() throws and the stations are ignored.
    struct Answer {
        std::vector<Station> stations;
        std::optional<std::string> error;
    };
    // Arguments as they reached the service, with the promise that ends the request. Calls are
    // shared so that a test can keep an older one, such as a superseded page, and answer it after
    // newer ones were made.
    struct Call {
        std::string query;
        std::optional<std::string> country;
        std::optional<std::string> tag;
        int limit = 0;
        int offset = 0;
        rt::Promise<Answer> reply;
    };
    std::vector<std::shared_ptr<Call>> calls;
    std::set<std::string> countryCodes;
    std::map<std::string, std::vector<CatalogTag>> tags;  // by country ("" for all)
    std::vector<std::pair<std::optional<std::string>, rt::Promise<std::vector<CatalogTag>>>> tagCalls;
    // While false, availableTags() answers itself from the map above. Set to true, each request
    // stays open until the test fulfils its entry in tagCalls, which allows answers out of order.
    bool holdTags = false;

    rt::Async<std::vector<Station>> search(std::string query, std::optional<std::string> countryCode,
                                           std::optional<std::string> tag, int limit, int offset) override {
        // The call is recorded before the wait, so the test can inspect the arguments while the
        // request is pending. This local reference keeps the promise alive even if a test clears
        // the list.
        auto call = std::make_shared<Call>();
        call->query = query;
        call->country = countryCode;
        call->tag = tag;
        call->limit = limit;
        call->offset = offset;
        calls.push_back(call);
        rt::Future<Answer> future = call->reply.future();
        Answer answer = co_await future;
        // A scripted failure reaches the model as an exception, and its text is what the tests
        // expect in errorMessage().
        if (answer.error) throw std::runtime_error(*answer.error);
        co_return answer.stations;
    }
    rt::Async<std::set<std::string>> availableCountryCodes() override { co_return countryCodes; }
    rt::Async<std::optional<Station>> station(Uuid) override { co_return std::nullopt; }
    rt::Async<std::vector<CatalogStationStream>> catalogStreams(Uuid) override { co_return std::vector<CatalogStationStream>{}; }
    rt::Async<std::int64_t> totalStationCount() override { co_return 0; }
    rt::Async<std::vector<CatalogTag>> availableTags(std::optional<std::string> countryCode, int) override {
        rt::Promise<std::vector<CatalogTag>> promise;
        rt::Future<std::vector<CatalogTag>> future = promise.future();
        // The lookup inserts an empty list for a country without an entry, so an unscripted
        // country is answered with no tags.
        if (!holdTags) promise.set(tags[countryCode.value_or("")]);
        tagCalls.emplace_back(countryCode, promise);
        std::vector<CatalogTag> answer = co_await future;
        co_return answer;
    }
    rt::Async<void> ensureOpen() override { co_return; }

    // The most recent request, or null before the first; answer() checks for that.
    std::shared_ptr<Call> last() const { return calls.empty() ? nullptr : calls.back(); }
};

// Ids come from the index alone, not from the prefix, so equal indexes are duplicates: a page
// starting at 25 repeats 25 to 49 of a page starting at 0. Index 300 gives the bytes 1, 44, 1.
// Tests that need distinct stations under different prefixes pass distinct starts such as 200 or
// 300.
std::vector<Station> stationsNamed(const std::string& prefix, int count, int start = 0) {
    std::vector<Station> out;
    for (int i = start; i < start + count; ++i) {
        Station s;
        s.id = Uuid(Uuid::Bytes{static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0xff), 1});
        s.name = prefix + std::to_string(i);
        s.fromCatalog = true;
        out.push_back(s);
    }
    return out;
}

class CatalogViewModelTest : public ::testing::Test {
protected:
    rt::VirtualTime vt;
    // Named after the running test, so that tests do not share stored settings.
    std::filesystem::path file = std::filesystem::temp_directory_path() /
                                 (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json");
    foundation::SettingsStore settings{file};
    rt::NotificationCenter center;
    std::shared_ptr<ScriptedSearch> service = std::make_shared<ScriptedSearch>();
    // One entry for each post, in order. A notification without a station list is recorded as an
    // empty one, so even a post that clears the list counts.
    std::vector<std::vector<Station>> broadcasts;
    int countryPosts = 0;
    // Declared after the center and the list it writes to, so that the token is destroyed before
    // either of them.
    rt::ObserverToken listObserver = center.addObserver(notification::catalogStationsDidChange, [this](const rt::Notification& n) {
        broadcasts.push_back(notificationStations(n).value_or(std::vector<Station>{}));
    });
    rt::ObserverToken countryObserver =
        center.addObserver(notification::lastChosenCountryDidChange, [this](const rt::Notification&) { ++countryPosts; });

    // Each round drains the loop first, so that requests started by the previous answers are
    // recorded and then answered too. One pass would miss a request that only follows from an
    // earlier reply.
    void TearDown() override {
        // Requests still waiting hold their model (as running requests do): answer them.
        for (int round = 0; round < 3; ++round) {
            vt.runUntilIdle();
            for (auto& call : service->calls) call->reply.set({});
            for (auto& [country, reply] : service->tagCalls) reply.set({});
        }
        vt.runUntilIdle();
        // Flushed before the removal, so that a write still pending does not bring the file back.
        settings.flush();
        std::filesystem::remove(file);
    }
    // All models of a test share one service, settings store and center, which is what lets two of
    // them influence each other.
    std::shared_ptr<CatalogViewModel> make(std::optional<std::string> region = std::nullopt) {
        return CatalogViewModel::create({service, std::move(region), &settings, &center});
    }
    // Ends the newest request only; a test that wants to end an older one must have kept its call.
    void answer(std::vector<Station> stations) {
        ASSERT_TRUE(service->last());
        service->last()->reply.set({std::move(stations), std::nullopt});
        vt.runUntilIdle();
    }
    void fail(const std::string& error) {
        service->last()->reply.set({{}, error});
        vt.runUntilIdle();
    }
    // The text is stored before the change is reported, so the model already holds it when it
    // handles the change.
    void type(CatalogViewModel& model, const std::string& text) {
        model.setSearchText(text);
        model.searchTextChanged(text);
    }
};

// Each keystroke restarts the 150 ms wait. The last text comes at 200 ms, so nothing is sent at
// 349 ms and a single request goes out at 350 ms. Loading is on from the first keystroke, not from
// the request.
TEST_F(CatalogViewModelTest, TypingIsDebouncedIntoOneSearch) {
    auto model = make();
    type(*model, "a");
    EXPECT_TRUE(model->isLoading());
    vt.advance(100ms);
    type(*model, "ab");
    vt.advance(100ms);
    type(*model, "abc ");
    vt.advance(149ms);
    EXPECT_TRUE(service->calls.empty());
    vt.advance(1ms);
    ASSERT_EQ(service->calls.size(), 1u);
    EXPECT_EQ(service->last()->query, "abc");
    // The page size: the paging tests answer with exactly 50 stations to make a page count as
    // full.
    EXPECT_EQ(service->last()->limit, 50);
    EXPECT_TRUE(model->isLoading());
    answer(stationsNamed("S", 3));
    EXPECT_FALSE(model->isLoading());
    EXPECT_EQ(model->stations().size(), 3u);
    EXPECT_EQ(model->currentQuery(), "abc");
    EXPECT_EQ(broadcasts.back().size(), 3u);

    // A leading line break is searched, trailing spaces are not.
    type(*model, "\nx  ");
    vt.advance(150ms);
    EXPECT_EQ(service->last()->query, "\nx");
}

// Text of spaces only counts as empty. Without a country the list is just cleared; with one, an
// empty query lists that country's stations.
TEST_F(CatalogViewModelTest, EmptyTextClearsOrBrowses) {
    struct Case {
        std::optional<std::string> region;
        bool browses;
    };
    for (const auto& c : {Case{std::nullopt, false}, Case{"DE", true}}) {
        // The service and the observers outlive the loop's models, so the first case's records
        // must not count in the second.
        service->calls.clear();
        broadcasts.clear();
        auto model = make(c.region);
        type(*model, "   ");
        // Exactly one post carrying an empty list, made at once, before any virtual time passes.
        EXPECT_EQ(broadcasts, (std::vector<std::vector<Station>>{{}}));
        vt.advance(1s);
        EXPECT_EQ(service->calls.size(), c.browses ? 1u : 0u);
        EXPECT_EQ(model->isLoading(), c.browses);
        if (c.browses) {
            EXPECT_EQ(service->last()->query, "");
            EXPECT_EQ(service->last()->country, "DE");
            answer(stationsNamed("B", 2));
            EXPECT_FALSE(model->isLoading());
        }
    }
}

// The offset counts the stations the service returned, not those shown. Were it taken from the
// list, skipped duplicates would make the next request ask again for rows already received.
TEST_F(CatalogViewModelTest, PagingAdvancesOverDuplicatesAndStopsOnAShortPage) {
    auto model = make();
    type(*model, "rock");
    vt.advance(150ms);
    answer(stationsNamed("R", 50));
    EXPECT_TRUE(model->canLoadMore());
    EXPECT_EQ(model->currentOffset(), 50);
    model->loadMore();
    model->loadMore();  // one request at a time
    vt.runUntilIdle();
    ASSERT_EQ(service->calls.size(), 2u);
    EXPECT_EQ(service->last()->offset, 50);
    // Indexes 25 to 74: the 25 up to 49 are dropped and 25 are new, so 75 are shown while the
    // offset goes from 50 to 100. The page is still full, so more may follow.
    answer(stationsNamed("R", 50, 25));  // half already shown
    EXPECT_EQ(model->stations().size(), 75u);
    EXPECT_EQ(model->currentOffset(), 100);
    EXPECT_TRUE(model->canLoadMore());
    // Taken before the empty page, which adds no station but is still posted once.
    const std::size_t posts = broadcasts.size();
    model->loadMore();
    vt.runUntilIdle();
    answer({});
    EXPECT_FALSE(model->canLoadMore());
    EXPECT_EQ(model->currentOffset(), 100);
    EXPECT_EQ(model->stations().size(), 75u);
    EXPECT_EQ(broadcasts.size(), posts + 1);
    // After the short page a further call sends nothing, so the count stays at three requests.
    model->loadMore();
    vt.runUntilIdle();
    EXPECT_EQ(service->calls.size(), 3u);
}

// A failed first page shows its error and leaves the list empty. A failed further page keeps the
// 50 stations and shows no error, so that the user does not lose what is already listed.
TEST_F(CatalogViewModelTest, FailuresOfFirstAndFurtherPages) {
    auto model = make();
    type(*model, "jazz");
    vt.advance(150ms);
    fail("catalog unavailable");
    EXPECT_EQ(model->errorMessage(), "catalog unavailable");
    EXPECT_TRUE(model->stations().empty());
    EXPECT_FALSE(model->isLoading());

    type(*model, "jazz2");
    vt.advance(150ms);
    answer(stationsNamed("J", 50));
    EXPECT_FALSE(model->errorMessage());
    model->loadMore();
    vt.runUntilIdle();
    fail("later page failed");
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(model->stations().size(), 50u);
    EXPECT_FALSE(model->isLoadingMore());
    // The failed page did not move the offset, so the retry asks for the same 50 again.
    model->loadMore();
    vt.runUntilIdle();
    EXPECT_EQ(service->last()->offset, 50);
}

TEST_F(CatalogViewModelTest, NewerTextSupersedesOlderRequestsAndLoadMore) {
    auto model = make("DE");
    type(*model, "old");
    vt.advance(150ms);
    answer(stationsNamed("O", 50));
    model->loadMore();
    vt.runUntilIdle();
    // Kept here because last() moves on to the new query's request.
    auto pendingMore = service->last();
    type(*model, "new");
    // Typing alone blocks further pages, before the debounce has run; otherwise a page of the old
    // query could be requested under the new text.
    EXPECT_FALSE(model->canLoadMore());
    vt.advance(150ms);
    auto pendingNew = service->last();
    ASSERT_NE(pendingNew, pendingMore);
    // The old query's page arrives late: nothing of it lands.
    pendingMore->reply.set({stationsNamed("O", 50, 50), std::nullopt});
    vt.runUntilIdle();
    EXPECT_TRUE(model->isLoading());
    // The old results stay visible until the new query's first page replaces them.
    for (const auto& s : model->stations()) EXPECT_EQ(s.name.front(), 'O');
    EXPECT_EQ(model->stations().size(), 50u);
    // Starts at 200 to keep these ids apart from the old query's 0 to 99. Three stations are a
    // short page, so nothing more can be loaded.
    pendingNew->reply.set({stationsNamed("N", 3, 200), std::nullopt});
    vt.runUntilIdle();
    EXPECT_EQ(model->stations().size(), 3u);
    EXPECT_FALSE(model->isLoading());
    EXPECT_FALSE(model->isLoadingMore());
    EXPECT_FALSE(model->canLoadMore());

    // A first page cancelled by newer typing leaves loading on until the newer one ends.
    type(*model, "first");
    vt.advance(150ms);
    auto first = service->last();
    type(*model, "second");
    first->reply.set({stationsNamed("F", 1, 300), std::nullopt});
    vt.runUntilIdle();
    EXPECT_TRUE(model->isLoading());
    EXPECT_EQ(model->stations().size(), 3u);
    vt.advance(150ms);
    answer(stationsNamed("S", 1, 400));
    EXPECT_FALSE(model->isLoading());
}

TEST_F(CatalogViewModelTest, CountryAndTagSelection) {
    service->tags["DE"] = {{"techno", "techno", std::nullopt, 9}, {"schlager", "schlager", std::nullopt, 7}};
    service->tags["FR"] = {};
    auto model = make("DE");
    model->loadTags(false);
    vt.runUntilIdle();
    EXPECT_EQ(model->availableTags().size(), 2u);
    // Passing false keeps tags that are already there, so no second request is made.
    model->loadTags(false);  // loaded already
    vt.runUntilIdle();
    EXPECT_EQ(service->tagCalls.size(), 1u);

    const CatalogTag techno = model->availableTags()[0];
    model->selectTag(techno);
    vt.runUntilIdle();
    EXPECT_EQ(service->last()->tag, "techno");
    EXPECT_EQ(service->last()->country, "DE");
    answer({});
    // Choosing the same country still asks for its tags again, hence two tag requests, but leaves
    // the selected tag alone.
    model->selectCountry("DE");  // the same country keeps the tag
    vt.runUntilIdle();
    EXPECT_EQ(model->selectedTag(), techno);
    EXPECT_EQ(service->tagCalls.size(), 2u);
    model->selectTag(techno);  // toggles off
    EXPECT_FALSE(model->selectedTag());
    model->selectTag(techno);
    model->selectCountry("FR");  // another country drops it
    vt.runUntilIdle();
    EXPECT_FALSE(model->selectedTag());
    EXPECT_TRUE(model->availableTags().empty());  // a country without tags
    // For a single country an empty answer stands as it is; for all countries it is replaced by
    // the default tags.
    model->selectCountry(std::nullopt);
    vt.runUntilIdle();
    EXPECT_EQ(model->availableTags(), CatalogViewModel::defaultTags());  // all countries, none offered

    // A late answer for a country no longer chosen is dropped.
    service->holdTags = true;
    model->selectCountry("DE");
    model->selectCountry("FR");
    // Counting back two without draining the loop relies on both requests having reached the
    // service already: DE is the second to last, FR the last.
    service->tagCalls[service->tagCalls.size() - 2].second.set(service->tags["DE"]);
    vt.runUntilIdle();
    // Until FR is answered, the tags from the all-countries state remain.
    EXPECT_TRUE(model->availableTags() == CatalogViewModel::defaultTags());
    service->tagCalls.back().second.set({{"chanson", "chanson", std::nullopt, 5}});
    vt.runUntilIdle();
    ASSERT_EQ(model->availableTags().size(), 1u);
    EXPECT_EQ(model->availableTags()[0].tag, "chanson");
}

TEST_F(CatalogViewModelTest, DefaultCountryRules) {
    struct Case {
        std::string label;
        std::optional<std::string> region;
        std::string lastChosen;
        // Nullopt means that the codes were never loaded, an empty set that they were loaded and
        // none is offered. The two give different results: the region is preferred unchecked in
        // the first case, nothing in the second.
        std::optional<std::set<std::string>> codes;
        bool needsSelection;
        std::optional<std::string> preferred;
    };
    // An offered last choice wins, then an offered region, then AT, the first code of the set. A
    // selection is needed only in the row where the region is not offered and nothing was chosen:
    // US against FR and AT prefers AT and asks, but with FR chosen it prefers FR and does not.
    // Having chosen every country yields no default, even if the region is offered.
    const std::vector<Case> cases{
        {"codes unknown", "US", "", std::nullopt, false, "US"},
        {"no codes", "US", "", std::set<std::string>{}, false, std::nullopt},
        {"region offered", "DE", "FR", std::set<std::string>{"DE", "FR"}, false, "FR"},
        {"region offered, nothing chosen", "DE", "", std::set<std::string>{"DE", "FR"}, false, "DE"},
        {"region missing, nothing chosen", "US", "", std::set<std::string>{"FR", "AT"}, true, "AT"},
        {"region missing, chosen", "US", "FR", std::set<std::string>{"FR", "AT"}, false, "FR"},
        {"chosen not offered", std::nullopt, "JP", std::set<std::string>{"FR", "AT"}, false, "AT"},
        {"every country chosen, no region", std::nullopt, CatalogViewModel::kAnyCountry,
         std::set<std::string>{"FR", "AT"}, false, std::nullopt},
        {"every country chosen, region offered", "FR", CatalogViewModel::kAnyCountry,
         std::set<std::string>{"FR", "AT"}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // The store is shared by all cases, so the value is rewritten each time, and before the
        // model is made.
        settings.set(settingsKey::catalogLastCountry, foundation::Value(c.lastChosen));
        service->countryCodes = c.codes.value_or(std::set<std::string>{});
        auto model = make(c.region);
        if (c.codes) {
            model->loadAvailableCountryCodes();
            vt.runUntilIdle();
        }
        EXPECT_EQ(model->needsCountrySelection(), c.needsSelection) << c.label;
        EXPECT_EQ(model->preferredDefaultCountry(), c.preferred) << c.label;
    }
    // Codes arriving while all countries are listed pick the default country.
    settings.set(settingsKey::catalogLastCountry, foundation::Value(std::string("JP")));
    service->countryCodes = {"AT", "FR"};
    auto model = make(std::nullopt);
    model->loadAvailableCountryCodes();
    vt.runUntilIdle();
    // JP is not offered and there is no region, so the filter falls to AT.
    model->reconcileCountryFilter();
    EXPECT_EQ(model->countryFilter(), "AT");
    // Every country, once chosen, stays chosen when the codes arrive.
    settings.set(settingsKey::catalogLastCountry, foundation::Value(std::string(CatalogViewModel::kAnyCountry)));
    auto everyCountry = make("FR");
    // Restored before the codes load, so that the choice of every country is in place when the
    // filter is reconciled. Without that choice the offered region FR would be a candidate.
    everyCountry->restoreLastChosenCountryIfNeeded();
    everyCountry->loadAvailableCountryCodes();
    vt.runUntilIdle();
    everyCountry->reconcileCountryFilter();
    EXPECT_EQ(everyCountry->countryFilter(), std::nullopt);
}

// Both models share the settings and the center, so a choice in one reaches the other through a
// notification. The second adopts the value and posts once itself; the exchange must end there,
// because an unchanged value posts nothing.
TEST_F(CatalogViewModelTest, TwoModelsConvergeOnTheLastChosenCountry) {
    auto first = make("DE");
    auto second = make("DE");
    first->selectCountry("FR");
    first->setLastChosenCountry("FR");
    vt.advance(1s);
    EXPECT_EQ(second->countryFilter(), "FR");
    EXPECT_EQ(second->lastChosenCountry(), "FR");
    EXPECT_EQ(settings.string(settingsKey::catalogLastCountry), "FR");
    EXPECT_EQ(countryPosts, 2);  // one from each model, then the exchange stops
    first->setLastChosenCountry("FR");  // the same value stores and posts nothing
    vt.advance(1s);
    EXPECT_EQ(countryPosts, 2);
}

TEST_F(CatalogViewModelTest, ANewCatalogSearchesAgainOrStartsOver) {
    service->countryCodes = {"DE"};
    auto model = make("DE");
    EXPECT_TRUE(model->isSearchable());
    type(*model, "welle");
    vt.advance(150ms);
    answer(stationsNamed("W", 2));
    // Records the state seen before the update. An unchanged state repeats the current search; a
    // changed one starts over.
    model->setLastSearchableSeen(model->isSearchable());
    center.post("catalogDidUpdate");
    vt.advance(150ms);
    ASSERT_EQ(service->calls.size(), 2u);
    EXPECT_EQ(service->last()->query, "welle");  // same text and filters, new file
    answer(stationsNamed("W", 2));

    // Searchability changed: text and tag cleared, a country chosen again.
    settings.set(settingsKey::catalogSearchable, foundation::Value(false));
    center.post("catalogDidUpdate");
    vt.advance(150ms);
    EXPECT_FALSE(model->isSearchable());
    EXPECT_EQ(model->searchText(), "");
    // The third request is the listing of DE, the only country offered, without the earlier text.
    EXPECT_EQ(service->calls.size(), 3u);
    EXPECT_EQ(service->last()->country, "DE");

    // A stored value that is not a boolean counts as searchable, as does the absent one at the
    // start of this test.
    settings.set(settingsKey::catalogSearchable, foundation::Value(std::string("yes")));
    model->reloadInstalledCatalogInfo();
    EXPECT_TRUE(model->isSearchable());
}

}  // namespace
}  // namespace tavelo
