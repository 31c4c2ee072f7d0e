// Every widget state drawn offscreen (software scene graph, pinned fonts, light
// and dark) through the real plug-in, compared with reviewed golden PNGs in
// tests/data/widgets, plus probes of what the pixels mean. Every case is also
// written to build/screens/widgets/<kind>-<family>-<state>-<theme>@<scale>x.png
// with a contact sheet. TAVELO_WRITE_GOLDENS=1 rewrites the goldens after review.

#include "tests/Widgets/WidgetSnapshots.h"
#include "tests/Widgets/render/RenderRig.h"
#include "tests/support/TestData.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/XdgPaths.h"
#include "Platform/widgets/WidgetExtensionLoader.h"
#include "Tavelo/integration/widget/HomeWidgetSnapshot.h"
#include "TaveloWidgetHost/WidgetRenderer.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

namespace tavelo::test {
namespace {

namespace fs = std::filesystem;
using widgets::WidgetFamily;

// writeLogo fills the logo files with this colour and the probes look for it, so both must share
// the constant.
const QColor kLogoRed(0xd8, 0x3a, 0x2e);

// The logo token of a test station: "logo" and the id's first letter.
std::string token(const std::string& id) { return "logo" + std::string(1, char(std::tolower(id[0]))); }

// The third field is the logo token. Without one the station has no logo file to look for and the
// widget draws initials.
HomeWidgetStation station(const std::string& id, const std::string& name, bool logo = false) {
    return {id, name, logo ? std::optional<std::string>(token(id)) : std::nullopt};
}

// One case to draw. The name goes into the golden's file name and is what the tests look states up
// by, so a rename needs both to follow.
struct State {
    std::string name;
    std::optional<HomeWidgetSnapshot> file;  // none: no snapshot file
    std::optional<std::string> pin;          // the small widget's choice
    // Takes the entry from the provider's snapshot() instead of its timeline().
    bool preview = false;
};

std::vector<State> states() {
    const auto a = station(A, "Aurora FM", true);
    const auto b = station(B, "Blue Note Radio", true);
    const auto c = station(C, "City Beats", true);
    const auto plainA = station(A, "morning jazz club");
    const auto plainB = station(B, "Jazz");
    const auto plainC = station(C, "radio nova");
    // Two ways for a logo to fail: no file is written for the token "gone", while SetUpTestSuite
    // writes the "text" file with words instead of a picture.
    HomeWidgetStation brokenA{A, "Missing Logo FM", std::string("gone")};
    HomeWidgetStation brokenB{B, "Not A Picture", std::string("text")};
    const auto longName = station(D, "The Extraordinarily Long Morning Jazz and Blues Club Radio of the North");
    const auto cjk = station(D, "\xe6\x9d\xb1\xe4\xba\xac\xe3\x82\xb8\xe3\x83\xa3\xe3\x82\xba \xe3\x83\xa9\xe3\x82\xb8\xe3\x82\xaa");
    const auto arabic = station(D, "\xd8\xa5\xd8\xb0\xd8\xa7\xd8\xb9\xd8\xa9 \xd8\xa7\xd9\x84\xd9\x82\xd8\xb1\xd8\xa2\xd9\x86");
    const auto cyrillic = station(D, "\xd0\xa0\xd0\xb0\xd0\xb4\xd0\xb8\xd0\xbe \xd0\x9c\xd0\xb0\xd1\x8f\xd0\xba");
    // "empty" and "gallery" both lack a snapshot file and differ only in the preview flag. In
    // "pin-only-in-all" the pinned station D is absent from the first list and present just in the
    // last argument, so the pin has to be found there.
    return {
        {"empty", std::nullopt, std::nullopt, false},
        {"gallery", std::nullopt, std::nullopt, true},
        {"playing-logos", snapshot({a, b, c}, a, true), std::nullopt},
        {"stopped", snapshot({a, b, c}, a, false), std::nullopt},
        {"current-only", snapshot({}, a, true), std::nullopt},
        {"tiles-1", snapshot({plainA}, plainA, true), std::nullopt},
        {"tiles-2", snapshot({plainA, plainB}, plainB, true), std::nullopt},
        {"tiles-3", snapshot({plainA, plainB, plainC}, plainC, false), std::nullopt},
        {"pin-b-while-a-plays", snapshot({a, b, c}, a, true), B},
        {"pin-only-in-all", snapshot({plainA}, plainA, true, std::vector{plainA, cyrillic}), D},
        {"broken-logos", snapshot({brokenA, brokenB}, brokenA, true), std::nullopt},
        {"long-name", snapshot({longName, plainB}, longName, true), std::nullopt},
        {"cjk", snapshot({cjk, plainA}, cjk, true), std::nullopt},
        {"arabic", snapshot({arabic, plainA}, arabic, true), std::nullopt},
        {"cyrillic", snapshot({cyrillic, plainA}, cyrillic, true), std::nullopt},
    };
}

// The kind string is the key the plug-in's bundle is asked for; the family decides the window
// size.
struct Kind {
    const char* kind;
    WidgetFamily family;
};
// The order matters: tests pick the small, stations and medium widgets as kKinds[0], [1] and [2].
const Kind kKinds[] = {{"TaveloSmallWidget", WidgetFamily::systemSmall},
                       {"TaveloStationsWidget", WidgetFamily::systemSmall},
                       {"TaveloMediumWidget", WidgetFamily::systemMedium}};

// A logo that is easy to tell from the initials: red with a white bar.
void writeLogo(const fs::path& logos, const std::string& id, const std::string& token) {
    // The bar covers y 84 to 98 of 120. The logo probe reads at 0.3 of the height, 36 here, which
    // stays in the red above it.
    QImage logo(120, 120, QImage::Format_ARGB32_Premultiplied);
    logo.fill(kLogoRed);
    QPainter p(&logo);
    p.fillRect(QRect(20, 84, 80, 14), Qt::white);
    // The painter has to finish before the image is saved.
    p.end();
    logo.save(QString::fromStdString((logos / (id + "-" + token + ".png")).string()));
}

// The plug-in, engine and renderer are made once for the suite and shared by its tests. The
// snapshot file is shared too: entryFor rewrites or removes it for each state, so an entry must be
// asked for right after its state is written.
class WidgetRendering : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Has to come first, since the QML engine and the windows need a running application with
        // the pinned fonts.
        renderApplication();
        std::string error;
        // The error text is filled for the assertion below. Releasing the pointer means nothing
        // here unloads the plug-in again.
        extension = widgets::WidgetExtension::load(TAVELO_WIDGET_PLUGIN_FILE, &error).release();
        ASSERT_NE(extension, nullptr) << error;
        engine = new QQmlEngine;
        renderer = new WidgetRenderer(*engine, extension->bundle());
        const fs::path logos = foundation::appdirs::sharedContainerDirectory() / "logos";
        fs::create_directories(logos);
        // The file names must agree with the tokens that station() hands out, so both go through
        // token().
        for (const auto& id : {A, B, C}) writeLogo(logos, id, token(id));
        ASSERT_TRUE(foundation::writeFileAtomically(logos / (B + "-text.png"), "this is no picture"));
    }
    static void TearDownTestSuite() {
        // The renderer was built on the engine, so it goes first.
        delete renderer;
        delete engine;
        renderer = nullptr;
        engine = nullptr;
        // The plug-in stays loaded: Qt keeps its types until the process ends.
    }

    // What a probe needs after drawing: the pixels, and the live items to locate them by. Members
    // are destroyed in reverse order, so the entry goes before the window whose content item it
    // was drawn into. Keep the whole struct alive while using item pointers.
    struct Rendered {
        QImage image;
        std::unique_ptr<QQuickWindow> window;
        RenderedEntry entry;
    };

    // Writes the state's files and asks the widget's provider for its entry.
    static widgets::EntryPointer entryFor(const Kind& kind, const State& state) {
        const fs::path file = *homeWidgetSnapshotURL(foundation::appdirs::sharedContainerDirectory());
        // With an error code, a removal that fails does not throw.
        std::error_code ec;
        if (state.file) EXPECT_TRUE(foundation::writeFileAtomically(file, state.file->encode()));
        else fs::remove(file, ec);
        const auto* widget = extension->bundle().widget(kind.kind);
        const auto context = WidgetRenderer::context(kind.family, state.preview, widgets::Date{});
        const widgets::WidgetConfiguration configuration{state.pin};
        // A preview asks for the single snapshot entry; otherwise the first timeline entry is
        // drawn, so the timeline must not be empty.
        return state.preview ? widget->provider->snapshot(configuration, context)
                             : widget->provider->timeline(configuration, context).entries.front();
    }

    static std::unique_ptr<QQuickWindow> window(const Kind& kind) {
        auto window = std::make_unique<QQuickWindow>();
        // Areas the widget leaves unpainted stay transparent in the grabbed image, and alpha is
        // one of the channels compared with the golden.
        window->setColor(Qt::transparent);
        const auto size = widgets::defaultSize(kind.family);
        // These are logical units; at scale 2 the grabbed image is twice as wide and high.
        window->resize(size.width, size.height);
        return window;
    }

    static Rendered render(const Kind& kind, const State& state, RenderTheme theme) {
        // The palette belongs to the application, so it is set before the view is created and
        // stays in force for whatever is drawn next.
        QGuiApplication::setPalette(palette(theme));
        const auto* widget = extension->bundle().widget(kind.kind);
        EXPECT_NE(widget, nullptr) << kind.kind;
        const auto entry = entryFor(kind, state);
        Rendered r;
        r.window = window(kind);
        QString error;
        r.entry = renderer->render(*widget, kind.family, *entry, r.window->contentItem(), [](QString) {}, &error);
        EXPECT_NE(r.entry.item, nullptr) << error.toStdString();
        // Showing the window and running the pending events comes before the grab, so that the
        // view has been laid out when its pixels are read.
        r.window->show();
        QCoreApplication::processEvents();
        r.image = r.window->grabWindow();
        return r;
    }

    static std::string fileName(const Kind& kind, const std::string& state, RenderTheme theme) {
        return std::string(kind.kind) + "-" + widgets::familyName(kind.family) + "-" + state + "-" + themeName(theme) +
               "@" + std::to_string(renderScale()) + "x.png";
    }

    // Null until SetUpTestSuite has run; static because gtest makes a new fixture object for each
    // test.
    static inline widgets::WidgetExtension* extension = nullptr;
    static inline QQmlEngine* engine = nullptr;
    static inline WidgetRenderer* renderer = nullptr;
};

TEST_F(WidgetRendering, EveryStateMatchesItsGolden) {
    const fs::path screens = TAVELO_SCREENS_DIR;
    const fs::path goldens = fs::path(test::testDataDir()) / "widgets";
    fs::create_directories(screens);
    // Being set is what counts, not the value: TAVELO_WRITE_GOLDENS=0 rewrites the goldens too.
    const bool writeGoldens = std::getenv("TAVELO_WRITE_GOLDENS") != nullptr;
    if (writeGoldens) fs::create_directories(goldens);
    // The pictures are kept until the end because the sheet's height depends on how many there
    // are.
    std::vector<std::pair<std::string, QImage>> sheet;
    for (RenderTheme theme : {RenderTheme::light, RenderTheme::dark})
        for (const auto& kind : kKinds)
            for (const auto& state : states()) {
                const auto r = render(kind, state, theme);
                const std::string name = fileName(kind, state.name, theme);
                // A failed ASSERT leaves the test at once, so the remaining states are not drawn
                // and no contact sheet is written.
                ASSERT_FALSE(r.image.isNull()) << name;
                EXPECT_EQ(r.image.width(), widgets::defaultSize(kind.family).width * renderScale()) << name;
                // Saved before the comparison, so a picture that fails can still be looked at.
                r.image.save(QString::fromStdString((screens / name).string()));
                sheet.emplace_back(name, r.image);
                const QString golden = QString::fromStdString((goldens / name).string());
                // Written before it is read back below, so a rewriting run compares the picture
                // with its own saved copy.
                if (writeGoldens) r.image.save(golden);
                const QImage expected(golden);
                ASSERT_FALSE(expected.isNull()) << "no golden " << name << " (review, then TAVELO_WRITE_GOLDENS=1)";
                // A channel may be off by 16 and half a percent of the pixels by more: in a
                // 100x100 picture 50 such pixels pass and 51 fail.
                EXPECT_LE(differingShare(r.image, expected, 16), 0.005) << name;
            }
    // One labelled contact sheet of the run.
    const int scale = renderScale();
    // Each cell is a picture area plus 16 for side margins and 28 for the label and gaps, so
    // 380x198 at scale 1.
    const int cellW = 364 * scale + 16, cellH = 170 * scale + 28, columns = 6;
    // Rounds up so a part-filled last row gets its space: two themes, three widgets and 15 states
    // make 90 pictures and 15 rows, and a 91st would make 16.
    const int rows = int((sheet.size() + columns - 1) / columns);
    QImage contact(cellW * columns, cellH * rows, QImage::Format_ARGB32_Premultiplied);
    contact.fill(QColor(0x80, 0x80, 0x88));
    QPainter p(&contact);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 7));
    for (std::size_t i = 0; i < sheet.size(); ++i) {
        // At scale 1, picture 7 lands in column 1, row 1: x is 380 + 8 = 388 and y is 198 + 4 =
        // 202.
        const int x = int(i % columns) * cellW + 8, y = int(i / columns) * cellH + 4;
        p.setPen(Qt::black);
        p.drawText(QRect(x, y, cellW - 16, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(sheet[i].first).remove(QStringLiteral(".png")));
        // Starts 22 down, just under the label's 20.
        p.drawImage(QPoint(x, y + 22), sheet[i].second);
    }
    p.end();
    contact.save(QString::fromStdString((screens / ("contact-sheet@" + std::to_string(scale) + "x.png")).string()));
}

// When the file cannot be read this is a null image. Its size differs from the grabbed window's,
// so differingShare returns 1.0 and the comparison fails.
QImage golden(const std::string& name) {
    return QImage(QString::fromStdString((fs::path(test::testDataDir()) / "widgets" / name).string()));
}

// Defined with the probe helpers further down; the reload tests need it before that.
std::vector<QQuickItem*> tiles(QQuickItem* root);

// One window per widget walks through every state and back, each reload
// updating the shown view in place, and still draws each state's golden.
TEST_F(WidgetRendering, InPlaceUpdatesDrawEveryStateLikeItsGolden) {
    auto walk = states();
    // Starting at rbegin() + 1 leaves out the last state, which would otherwise come twice
    // running: 15 states forth and 14 back make 29 steps. It is a separate copy because inserting
    // into walk can move its elements.
    const auto back = std::vector<State>(walk.rbegin() + 1, walk.rend());
    walk.insert(walk.end(), back.begin(), back.end());
    for (RenderTheme theme : {RenderTheme::light, RenderTheme::dark}) {
        QGuiApplication::setPalette(palette(theme));
        for (const auto& kind : kKinds) {
            const auto* widget = extension->bundle().widget(kind.kind);
            auto shownWindow = window(kind);
            // Shown before there is a view, so the updates happen in a visible window.
            shownWindow->show();
            // Carried from state to state: update() compares the new entry with what this holds
            // and changes it in place. A fresh one per state would test nothing but first draws.
            RenderedEntry shown;
            for (const auto& state : walk) {
                const std::string name = fileName(kind, state.name, theme);
                QString error;
                const auto result = renderer->update(shown, *widget, kind.family, *entryFor(kind, state),
                                                     shownWindow->contentItem(), [](QString) {}, &error);
                ASSERT_NE(result, WidgetRenderer::Update::failed) << name << " " << error.toStdString();
                // The same files again change nothing.
                EXPECT_EQ(renderer->update(shown, *widget, kind.family, *entryFor(kind, state),
                                           shownWindow->contentItem(), [](QString) {}),
                          WidgetRenderer::Update::unchanged)
                    << name;
                // Lets the changes from the update settle before the pixels are read. Goldens are
                // read here and never written.
                QCoreApplication::processEvents();
                EXPECT_LE(differingShare(shownWindow->grabWindow(), golden(name), 16), 0.005) << name;
            }
        }
    }
}

TEST_F(WidgetRendering, AReloadKeepsTheViewAndItsTiles) {
    QGuiApplication::setPalette(palette(RenderTheme::light));
    const auto all = states();
    // Returns a copy. An unknown name records a failure and yields the first state, so that the
    // loop can go on.
    auto state = [&](const std::string& name) {
        for (const auto& s : all)
            if (s.name == name) return s;
        ADD_FAILURE() << name;
        return all.front();
    };
    using U = WidgetRenderer::Update;
    // A reload from one state to another, with the result update() should report.
    struct Case {
        Kind kind;
        const char* from;
        const char* to;
        U expected;
        int currentTile;  // after the reload
    };
    // The medium widget reports an update when playback stops, while the stations widget sees no
    // change. From "tiles-2" to "tiles-3" the current station goes from index 1 to 2; from
    // "tiles-3" to "tiles-1" it goes from 2 to 0.
    const Case cases[] = {
        {kKinds[1], "playing-logos", "stopped", U::unchanged, 0},  // tiles do not show playback
        {kKinds[2], "playing-logos", "stopped", U::updated, 0},
        {kKinds[1], "tiles-2", "tiles-3", U::updated, 2},  // a row more, the current one moves
        {kKinds[2], "tiles-3", "tiles-1", U::updated, 0},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.kind.kind) + " " + c.from + " to " + c.to;
        const auto* widget = extension->bundle().widget(c.kind.kind);
        auto shownWindow = window(c.kind);
        RenderedEntry shown;
        // Nothing has been drawn into the empty entry yet, so the first update has to make a view.
        ASSERT_EQ(renderer->update(shown, *widget, c.kind.family, *entryFor(c.kind, state(c.from)),
                                   shownWindow->contentItem(), [](QString) {}),
                  U::replaced);
        // Kept to compare identity: the reload must leave this same item in place, not an equal
        // new one.
        QQuickItem* const view = shown.item;
        const auto before = tiles(view);
        EXPECT_EQ(renderer->update(shown, *widget, c.kind.family, *entryFor(c.kind, state(c.to)),
                                   shownWindow->contentItem(), [](QString) {}),
                  c.expected)
            << what;
        EXPECT_EQ(shown.item, view) << what;
        const auto after = tiles(view);
        // Compares just the rows both states have: two when going from 2 tiles to 3, one when
        // going from 3 to 1. Pointers in before to removed tiles are not followed.
        for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i)
            EXPECT_EQ(after[i], before[i]) << what << ": tile " << i << " was made again";
        // Checks the tiles that should not be current as well, so a mark left on the old row
        // fails.
        for (std::size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i]->property("isCurrent").toBool(), int(i) == c.currentTile) << what << " tile " << i;
    }
}

// One or two quick stations make tiles of the height three have, centred in
// the medium widget's column: never one tall tile.
TEST_F(WidgetRendering, FewQuickStationsMakeTilesOfTheUsualHeight) {
    const auto all = states();
    auto state = [&](const std::string& name) {
        for (const auto& s : all)
            if (s.name == name) return s;
        return all.front();
    };
    // Must stay in scope while fullTiles is used, because it owns the window the tiles live in.
    const auto full = render(kKinds[2], state("tiles-3"), RenderTheme::light);
    const auto fullTiles = tiles(full.entry.item);
    ASSERT_EQ(fullTiles.size(), 3u);
    const qreal usual = fullTiles[0]->height();
    // The centre of the second of three tiles is the centre of the column, taken in scene
    // coordinates so that it can be compared across windows.
    const qreal middle = fullTiles[1]->mapToScene(QPointF(0, usual / 2)).y();
    for (const char* few : {"tiles-1", "tiles-2"}) {
        const auto r = render(kKinds[2], state(few), RenderTheme::light);
        const auto shown = tiles(r.entry.item);
        ASSERT_FALSE(shown.empty()) << few;
        for (auto* t : shown) EXPECT_DOUBLE_EQ(t->height(), usual) << few;
        const qreal top = shown.front()->mapToScene(QPointF(0, 0)).y();
        const qreal bottom = shown.back()->mapToScene(QPointF(0, usual)).y();
        // With tiles 40 high and gaps of 8, three span 0 to 136 and the middle is 68. A single
        // centred tile spans 48 to 88 and two span 24 to 112; both average 68.
        EXPECT_NEAR((top + bottom) / 2, middle, 1) << few << " is not centred";
    }
}

// Probes that read meaning from the pixels rather than likeness.
QColor pixelAt(const QImage& image, QQuickItem* item, QPointF local) {
    // Goes from the item's logical units to image pixels, dropping fractions: scene point (10.5,
    // 20) at scale 2 reads pixel (21, 40). The item must not be null and the point must lie inside
    // the image.
    const QPointF scene = item->mapToScene(local) * renderScale();
    return image.pixelColor(int(scene.x()), int(scene.y()));
}

// Each colour channel is judged alone and alpha is ignored. At tolerance 24 a red of 216 matches
// 192 but not 191.
bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The index-th item of that object name, in visual-tree order (delegates have no QObject parent).
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    // A parent is listed before its children, and the search goes on below a match.
    if (item->objectName() == name) out.push_back(item);
    for (auto* child : item->childItems()) collect(child, name, out);
}

QQuickItem* find(const WidgetRendering*, QQuickItem* root, const char* name, int index = 0) {
    QList<QQuickItem*> items;
    collect(root, QString::fromLatin1(name), items);
    // Null when there are too few matches, so callers check before reading from the item.
    return index < items.size() ? items[index] : nullptr;
}

std::vector<QQuickItem*> tiles(QQuickItem* root) {
    QList<QQuickItem*> items;
    // The name must equal the objectName set in the plug-in's views. Tests take the position in
    // the result as the tile's row.
    collect(root, QStringLiteral("stationTile"), items);
    return {items.begin(), items.end()};
}

TEST_F(WidgetRendering, ProbesReadTheMeaning) {
    for (RenderTheme theme : {RenderTheme::light, RenderTheme::dark}) {
        const QPalette pal = palette(theme);
        // The expected colours come from the palette and not from a golden, so a wrong picture
        // accepted as a golden can still fail here.
        const QColor tint = pal.color(QPalette::Highlight);
        const QColor window = pal.color(QPalette::Window);
        const auto all = states();
        auto state = [&](const std::string& name) {
            for (const auto& s : all)
                if (s.name == name) return s;
            return all.front();
        };
        // These two have the play button; the stations widget is probed by its tiles after this
        // loop.
        for (const auto& kind : {kKinds[0], kKinds[2]}) {
            const std::string what = std::string(kind.kind) + " " + themeName(theme);
            // Playing: the tint circle with the pause glyph, whose bars leave the centre in tint.
            auto playing = render(kind, state("playing-logos"), theme);
            auto* button = find(this, playing.entry.item, "playPauseButton");
            ASSERT_NE(button, nullptr) << what;
            // Measured once and used for the stopped and pinned buttons too, which relies on the
            // button keeping its size between states.
            const qreal s = button->width();
            // Low in the circle, below the glyph: for a button 40 wide this is (20, 36).
            EXPECT_TRUE(near(pixelAt(playing.image, button, {s / 2, s * 0.9}), tint, 24)) << what << " tint circle";
            EXPECT_TRUE(near(pixelAt(playing.image, button, {s / 2, s / 2}), tint, 40)) << what << " pause glyph";
            // Stopped: the play triangle covers the centre in the window colour.
            auto stopped = render(kind, state("stopped"), theme);
            auto* play = find(this, stopped.entry.item, "playPauseButton");
            ASSERT_NE(play, nullptr);
            EXPECT_TRUE(near(pixelAt(stopped.image, play, {s / 2, s / 2}), window, 40)) << what << " play glyph";
            // A pin other than the playing station shows play.
            auto pinned = render(kind, state("pin-b-while-a-plays"), theme);
            auto* pinnedButton = find(this, pinned.entry.item, "playPauseButton");
            const bool small = kind.family == WidgetFamily::systemSmall;
            // The small widget follows the pin to B, which is not playing, so its centre has the
            // window colour. The medium widget stays with A and shows pause, so the same test must
            // come out false.
            EXPECT_EQ(near(pixelAt(pinned.image, pinnedButton, {s / 2, s / 2}), window, 40), small)
                << what << " pinned button";
            // Logo vs initials: the logo's red, or the tinted square of the initials.
            auto* logo = find(this, playing.entry.item, "stationLogo");
            const qreal l = logo->width();
            EXPECT_TRUE(near(pixelAt(playing.image, logo, {l / 2, l * 0.3}), kLogoRed, 24)) << what << " logo";
            auto broken = render(kind, state("broken-logos"), theme);
            auto* initials = find(this, broken.entry.item, "stationLogo");
            const QColor corner = pixelAt(broken.image, initials, {l * 0.12, l * 0.12});
            EXPECT_FALSE(near(corner, kLogoRed, 60)) << what << " initials";
            // Together the two checks rule out both the red logo and bare background. A difference
            // of 5 in one channel is enough to count as tinted.
            EXPECT_FALSE(near(corner, window, 4)) << what << " the initials' square is tinted";
        }
        // The current tile is stroked in the tint, the others not.
        auto tiles = render(kKinds[1], state("playing-logos"), theme);
        auto* current = find(this, tiles.entry.item, "stationTile", 0);
        auto* other = find(this, tiles.entry.item, "stationTile", 1);
        ASSERT_NE(current, nullptr);
        ASSERT_NE(other, nullptr);
        // Makes sure the view itself marks this tile as current before its pixels are judged.
        ASSERT_TRUE(current->property("isCurrent").toBool());
        // Half a unit in from the left side at mid-height, to land on the outline and away from
        // the tile's contents.
        const QPointF edge(0.5, current->height() / 2);
        const QColor stroke = pixelAt(tiles.image, current, edge);
        const QColor plain = pixelAt(tiles.image, other, edge);
        auto distance = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        // A relative test, so a stroke blended with its surroundings still passes: if the plain
        // edge is 300 away from the tint, the current one must be less than 240 away.
        EXPECT_LT(distance(stroke, tint), distance(plain, tint) - 60) << themeName(theme) << " current stroke";
    }
}

}  // namespace
}  // namespace tavelo::test
