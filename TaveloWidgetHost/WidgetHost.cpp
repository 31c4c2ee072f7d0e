#include "TaveloWidgetHost/WidgetHost.h"

#include "Platform/dbus/Bus.h"
#include "Platform/foundation/AtomicFile.h"
#include "Platform/runtime/MainQueue.h"
#include "Platform/ui/DarkPalette.h"
#include "Platform/ui/PopupMenu.h"
#include "Platform/widgets/WidgetCenter.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QQmlContext>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>

#include <xcb/xcb.h>

// The host's views live in a static library, whose resources start by hand
// (outside any namespace, as the macro requires).
static bool initHostResources() {
    Q_INIT_RESOURCE(tavelo_widget_host_qml);
    return true;
}

namespace tavelo {

namespace fs = std::filesystem;

namespace {
constexpr const char* kIntentsInterface = "app.tavelo.Tavelo.Intents";
constexpr const char* kApplicationInterface = "org.freedesktop.Application";

std::string objectPath(const std::string& appId) {
    std::string path = "/" + appId;
    for (char& c : path)
        if (c == '.') c = '/';
        else if (c == '-') c = '_';
    return path;
}

// Whether translucent windows blend with what lies under them. Without a
// compositing manager an X server shows a window's transparent pixels black.
bool windowsBlend() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return true;  // not X11: the platform composites
    xcb_connection_t* c = x11->connection();
    char* host = nullptr;
    int display = 0, screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen)) std::free(host);
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
                                       nullptr);
    if (!atom) return true;
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    const bool composited = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return composited;
}

// Moves a window with the pointer until its button is let go. The host moves
// it itself rather than handing the pointer to the window manager: the release
// then reaches the views, which would otherwise keep the drag's grab and take
// no further click. The spot pressed stays under the pointer: the move starts
// once the pointer has gone past the drag distance, by when it may be well
// past where it pressed.
class PointerMove final : public QObject {
public:
    PointerMove(QWindow* window, QPointF pressed, std::function<void()> dropped)
        : QObject(window), window_(window), from_(window->position() + pressed), origin_(window->position()),
          dropped_(std::move(dropped)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseMove:
            window_->setPosition(origin_ + (static_cast<QMouseEvent*>(event)->globalPosition() - from_).toPoint());
            break;
        case QEvent::MouseButtonRelease:
            if (dropped_) std::exchange(dropped_, nullptr)();
            deleteLater();
            break;
        case QEvent::Hide:
            deleteLater();
            break;
        default: break;
        }
        return false;  // the views see every event as ever
    }

private:
    QWindow* window_;
    QPointF from_;
    QPoint origin_;
    std::function<void()> dropped_;
};

widgets::WidgetFamily familyOf(const WidgetPlacement& placement, const widgets::Widget& widget) {
    auto family = widgets::familyFromName(placement.family);
    for (auto f : widget.supportedFamilies)
        if (family && f == *family) return f;
    return widget.supportedFamilies.empty() ? widgets::WidgetFamily::systemSmall : widget.supportedFamilies.front();
}
}  // namespace

// The desktop read under each widget's corners, for the frames' "image://desktop/<id>/<read>".
// Read by the scene graph, possibly off the main thread.
class DesktopUnderWidgets final : public QQuickImageProvider {
public:
    DesktopUnderWidgets() : QQuickImageProvider(QQuickImageProvider::Image) {}
    void set(const QString& id, QImage image) {
        QMutexLocker lock(&mutex_);
        images_[id] = std::move(image);
    }
    QImage requestImage(const QString& id, QSize* size, const QSize&) override {
        QMutexLocker lock(&mutex_);
        const QImage image = images_.value(id.section(QLatin1Char('/'), 0, 0));
        if (size) *size = image.size();
        return image;
    }

private:
    QMutex mutex_;
    QHash<QString, QImage> images_;
};

namespace {
// Long enough for whatever lies under a corner just uncovered to be drawn again.
constexpr std::chrono::milliseconds kCornersReadDelay{150};
// The window manager cuts its frame to the new shape in its own time (a busy one
// takes seconds); until then the corners show the frame's black. A read of black
// corners is tried again, each wait twice the last, before black is taken as the
// desktop's own colour.
constexpr int kCornerRetries = 5;

bool cornersBlack(const QImage& image) {
    const int right = image.width() - 1, bottom = image.height() - 1;
    for (const QPoint p : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)})
        if ((image.pixel(p) & 0xffffff) != 0) return false;
    return true;
}

// The window's shape, one pixel in: the pixels it covers only in part are left to what lies below.
QRegion innerShape(QSizeF size, qreal radius) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(1, 1, size.width() - 2, size.height() - 2), radius - 1, radius - 1);
    return QRegion(shape.toFillPolygon().toPolygon());
}
}  // namespace

struct WidgetHost::Hosted {
    WidgetPlacement placement;
    const widgets::Widget* widget = nullptr;
    widgets::WidgetFamily family = widgets::WidgetFamily::systemSmall;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* frame = nullptr;  // owned by the window's content item
    RenderedEntry entry;
    rt::Cancellable nextReload;
    QTimer positionSave;
    bool blendsCorners = false;  // no compositor: the desktop is drawn in the corners
    QTimer cornersRead;
    int cornerReads = 0;
    int cornerRetries = 0;  // reads of black since the shape was cut
};

void WidgetHost::chooseRenderer() {
    // Qt holds each window update back 5 ms to pace animations; a widget only
    // draws after a reload, which should show at once. Read at the first update.
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    // Small tiles that change a few times an hour: the software renderer draws
    // them in well under a millisecond, where GL costs a context and a render
    // thread per window (on Mesa, 147 MB resident against 44 MB).
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

std::unique_ptr<WidgetHost> WidgetHost::create(Options options, std::string* error) {
    static const bool resources = initHostResources();
    (void)resources;
    if (!options.extension) return nullptr;
    chooseRenderer();
    std::unique_ptr<WidgetHost> host(new WidgetHost);
    host->options_ = std::move(options);
    host->engine_ = std::make_unique<QQmlEngine>();
    host->engine_->addImportPath(QStringLiteral("qrc:/tavelo-widget-host"));
    host->desktopUnder_ = new DesktopUnderWidgets;
    host->engine_->addImageProvider(QStringLiteral("desktop"), host->desktopUnder_);  // the engine owns it
    host->renderer_ = std::make_unique<WidgetRenderer>(*host->engine_, host->bundle());
    host->frameComponent_ = std::make_unique<QQmlComponent>(
        host->engine_.get(), QUrl(QStringLiteral("qrc:/tavelo-widget-host/TaveloWidgetHost/WidgetFrame.qml")));
    if (host->frameComponent_->isError()) {
        if (error) *error = "widget host views cannot be loaded: " + host->frameComponent_->errorString().toStdString();
        return nullptr;
    }
    return host;
}

WidgetHost::~WidgetHost() {
    *alive_ = false;
    // Watcher threads stop before what their callbacks reach goes away.
    containerWatcher_.reset();
    logosWatcher_.reset();
    parentWatcher_.reset();
    for (auto& [id, h] : hosted_) h->nextReload.cancel();
    hostObject_.reset();
    signalSlots_.clear();
    appProxy_.reset();
    galleryEntries_.clear();
    gallery_.reset();
    hosted_.clear();
}

void WidgetHost::start() {
    if (options_.useSessionBus) connectBus();
    watchContainer();
    for (const auto& placement : options_.placements->all()) show(placement);
}

std::vector<std::string> WidgetHost::placementIDs() const {
    std::vector<std::string> ids;
    for (const auto& [id, h] : hosted_) ids.push_back(id);
    return ids;
}

QQuickWindow* WidgetHost::window(const std::string& placementID) const {
    auto it = hosted_.find(placementID);
    return it == hosted_.end() ? nullptr : it->second->window.get();
}

void WidgetHost::show(const WidgetPlacement& placement) {
    const widgets::Widget* widget = bundle().widget(placement.kind);
    if (!widget) {
        logger_.error("placed widget of unknown kind " + placement.kind + " is not shown");
        return;
    }
    auto hosted = std::make_unique<Hosted>();
    hosted->placement = placement;
    hosted->widget = widget;
    hosted->family = familyOf(placement, *widget);
    const auto size = widgets::defaultSize(hosted->family);

    auto window = std::make_unique<QQuickWindow>();
    // A widget takes clicks, never the keyboard: one placed from the gallery by
    // keys leaves the keyboard there.
    window->setFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnBottomHint | Qt::WindowDoesNotAcceptFocus);
    window->setColor(Qt::transparent);
    window->setTitle(QString::fromStdString(widget->displayName));
    window->resize(size.width, size.height);
    window->setMinimumSize(window->size());
    window->setMaximumSize(window->size());
    // A stored spot may lie off today's screens (one got smaller, or went):
    // shown inside, the file keeps the spot until the widget is moved.
    window->setPosition(keptOnScreen(QRect(placement.x, placement.y, size.width, size.height), screenAreas()));

    auto* frame = qobject_cast<QQuickItem*>(frameComponent_->create(engine_->rootContext()));
    frame->setParent(window->contentItem());
    frame->setParentItem(window->contentItem());
    frame->setSize(QSizeF(size.width, size.height));
    const std::string id = placement.id;
    const std::string url = widget->widgetURL;
    IntentRelay::relay(frame, "openRequested()", [this, url](QString) { openWidgetURL(url); });
    IntentRelay::relay(frame, "menuRequested(double,double)", [this, id](QString) { showMenu(id, QCursor::pos()); });
    IntentRelay::relay(frame, "moveRequested()", [this, id](QString) {
        auto it = hosted_.find(id);
        if (it == hosted_.end()) return;
        const QPointF pressed = it->second->frame->property("pressedAt").toPointF();
        new PointerMove(it->second->window.get(), pressed, [this, id] { keepOnScreen(id); });
    });
    hosted->frame = frame;
    hosted->window = std::move(window);

    hosted->positionSave.setSingleShot(true);
    hosted->positionSave.setInterval(500);
    QObject::connect(&hosted->positionSave, &QTimer::timeout, this, [this, id] {
        savePosition(id);
        blendCorners(id);
    });
    auto* timer = &hosted->positionSave;
    QObject::connect(hosted->window.get(), &QWindow::xChanged, timer, [timer] { timer->start(); });
    QObject::connect(hosted->window.get(), &QWindow::yChanged, timer, [timer] { timer->start(); });

    Hosted& ref = *hosted;
    hosted_[id] = std::move(hosted);
    reload(ref);
    // Without a compositor the rounded corners would show black: the window
    // shows the desktop that lies under them instead (see blendCorners).
    if (ref.entry.item && !windowsBlend()) {
        ref.frame->setProperty("backdrop", true);
        ref.blendsCorners = true;
        ref.cornersRead.setSingleShot(true);
        QObject::connect(&ref.cornersRead, &QTimer::timeout, this, [this, id] { readCorners(id); });
        blendCorners(id);
    }
    ref.window->show();
}

void WidgetHost::blendCorners(const std::string& placementID) {
    auto it = hosted_.find(placementID);
    if (it == hosted_.end() || !it->second->blendsCorners || !it->second->entry.item) return;
    Hosted& h = *it->second;
    // A window shape is all or nothing per pixel: cut to the pixels the widget
    // covers whole, what lies under the rest shows on the screen, to be read
    // once whatever draws there has drawn it again.
    h.window->setMask(innerShape(h.window->size(), h.entry.item->property("radius").toReal()));
    h.cornerRetries = 0;
    h.cornersRead.start(kCornersReadDelay);
}

void WidgetHost::readCorners(const std::string& placementID) {
    auto it = hosted_.find(placementID);
    if (it == hosted_.end() || !it->second->entry.item) return;
    Hosted& h = *it->second;
    QScreen* screen = h.window->screen();
    if (!screen) return;
    const QRect area = h.window->geometry();
    QImage under = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    if (under.isNull()) return;
    if (cornersBlack(under) && h.cornerRetries < kCornerRetries) {
        ++h.cornerRetries;
        h.cornersRead.start(kCornersReadDelay * (1 << h.cornerRetries));
        return;
    }
    under = under.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    under.setDevicePixelRatio(static_cast<qreal>(under.width()) / area.width());
    // Only the desktop beyond the widget's soft edge, fading out across it: the
    // frame's window colour shows inside, the widget's material lies over both.
    {
        QPainter painter(&under);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        const qreal radius = h.entry.item->property("radius").toReal();
        QPainterPath shape;
        shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(area.size())), radius, radius);
        painter.fillPath(shape, Qt::black);
    }
    const QString id = QString::fromStdString(placementID);
    desktopUnder_->set(id, under);
    h.frame->setProperty("desktop", QStringLiteral("image://desktop/%1/%2").arg(id).arg(++h.cornerReads));
    h.window->setMask(QRegion());
}

void WidgetHost::reload(Hosted& hosted) {
    hosted.nextReload.cancel();
    ++reloads_;
    auto& clock = rt::mainQueue().clock();
    const widgets::WidgetConfiguration configuration{hosted.placement.choiceID};
    const auto timeline = hosted.widget->provider->timeline(
        configuration, WidgetRenderer::context(hosted.family, false, clock.wallNow()));
    widgets::EntryPointer entry = timeline.entries.empty() ? nullptr : timeline.entries.front();
    if (!entry) entry = hosted.widget->provider->placeholder(WidgetRenderer::context(hosted.family, false, clock.wallNow()));
    QString error;
    // An unchanged snapshot draws nothing; a changed one sets only what differs.
    switch (renderer_->update(hosted.entry, *hosted.widget, hosted.family, *entry, hosted.frame,
                              [this](QString value) { perform(value); }, &error)) {
    case WidgetRenderer::Update::failed:
        logger_.error("widget " + hosted.placement.kind + " cannot be drawn: " + error.toStdString());
        break;
    case WidgetRenderer::Update::unchanged: break;
    case WidgetRenderer::Update::updated:
    case WidgetRenderer::Update::replaced: ++renders_; break;
    }
    if (timeline.policy.kind == widgets::TimelineReloadPolicy::Kind::after) {
        const auto delay = std::chrono::duration_cast<rt::Duration>(timeline.policy.date - clock.wallNow());
        const std::string id = hosted.placement.id;
        std::weak_ptr<bool> alive = alive_;
        hosted.nextReload = rt::mainQueue().postAfter(
            std::max(delay, rt::Duration::zero()),
            [this, alive, id] {
                if (alive.expired() || !*alive.lock()) return;
                if (auto it = hosted_.find(id); it != hosted_.end()) reload(*it->second);
            },
            rt::ClockKind::continuous);
    }
}

void WidgetHost::reloadAllTimelines() {
    for (auto& [id, hosted] : hosted_) reload(*hosted);
}

void WidgetHost::reloadTimeline(const std::string& placementID) {
    if (auto it = hosted_.find(placementID); it != hosted_.end()) reload(*it->second);
}

bool WidgetHost::addWidget(const std::string& kind, std::string* error) {
    const widgets::Widget* widget = bundle().widget(kind);
    if (!widget) {
        if (error) {
            *error = "unknown widget kind " + kind + "; known:";
            for (const auto& w : bundle().widgets) *error += " " + w.kind;
        }
        return false;
    }
    if (options_.placements->all().size() >= WidgetPlacements::kMaxPlacements) {
        const std::string why = "at most " + std::to_string(WidgetPlacements::kMaxPlacements) + " widgets can be placed";
        logger_.error(kind + " not placed: " + why);
        if (error) *error = why;
        return false;
    }
    const auto family = widget->supportedFamilies.empty() ? widgets::WidgetFamily::systemSmall
                                                          : widget->supportedFamilies.front();
    const auto size = widgets::defaultSize(family);
    QRect area(0, 0, 1280, 800);
    if (auto* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    // A new widget takes the first spot clear of the others: along the top of
    // the screen from its right corner, then row by row below.
    constexpr int margin = 24, gap = 16;
    std::vector<QRect> taken;
    for (const auto& p : options_.placements->all()) {
        const widgets::Widget* w = bundle().widget(p.kind);
        const auto s = widgets::defaultSize(w ? familyOf(p, *w) : widgets::WidgetFamily::systemSmall);
        taken.emplace_back(p.x - gap, p.y - gap, s.width + 2 * gap, s.height + 2 * gap);
    }
    const int count = static_cast<int>(taken.size());
    QPoint at(area.right() - size.width - margin - gap * (count % 8), area.top() + margin + gap * (count % 8));
    const int rowHeight = widgets::defaultSize(widgets::WidgetFamily::systemSmall).height + gap;
    for (int y = area.top() + margin; y + size.height <= area.bottom(); y += rowHeight) {
        int x = area.right() - size.width - margin;
        while (x >= area.left() + margin) {
            const QRect spot(x, y, size.width, size.height);
            auto blocking = std::find_if(taken.begin(), taken.end(), [&](const QRect& r) { return r.intersects(spot); });
            if (blocking == taken.end()) break;
            x = blocking->left() - size.width;
        }
        if (x >= area.left() + margin) {
            at = QPoint(x, y);
            break;
        }
    }
    const auto& placement = options_.placements->add(kind, widgets::familyName(family), at.x(), at.y());
    options_.placements->save();
    show(placement);
    return true;
}

void WidgetHost::removeWidget(const std::string& placementID) {
    auto it = hosted_.find(placementID);
    if (it == hosted_.end()) return;
    it->second->nextReload.cancel();
    it->second->window->hide();
    hosted_.erase(it);
    options_.placements->remove(placementID);
    options_.placements->save();
}

void WidgetHost::chooseStation(const std::string& placementID, const std::optional<std::string>& choiceID) {
    auto it = hosted_.find(placementID);
    if (it == hosted_.end()) return;
    it->second->placement.choiceID = choiceID;
    options_.placements->update(it->second->placement);
    options_.placements->save();
    reload(*it->second);
}

void WidgetHost::savePosition(const std::string& placementID) {
    auto it = hosted_.find(placementID);
    if (it == hosted_.end()) return;
    auto& p = it->second->placement;
    p.x = it->second->window->x();
    p.y = it->second->window->y();
    options_.placements->update(p);
    options_.placements->save();
}

std::vector<WidgetHost::ScreenArea> WidgetHost::screenAreas() {
    std::vector<ScreenArea> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        QRect available = screen->availableGeometry();
        // At a fractional scale the area's edges are rounded to whole points and
        // may lie half a point outside the screen's pixels: one point in.
        const qreal ratio = screen->devicePixelRatio();
        if (ratio != std::floor(ratio)) available.adjust(1, 1, -1, -1);
        areas.push_back({screen->geometry(), available});
    }
    return areas;
}

QRect WidgetHost::workAreaOf(const QRect& rect, const std::vector<ScreenArea>& screens) {
    const ScreenArea* on = nullptr;
    long long most = 0;
    for (const auto& s : screens) {
        const QRect shared = s.geometry.intersected(rect);
        const long long covered = shared.isEmpty() ? 0 : 1LL * shared.width() * shared.height();
        if (covered > most) most = covered, on = &s;
    }
    if (!on) {
        long long nearest = 0;
        const QPoint centre = rect.center();
        for (const auto& s : screens) {
            const int dx = std::max({s.geometry.left() - centre.x(), 0, centre.x() - s.geometry.right()});
            const int dy = std::max({s.geometry.top() - centre.y(), 0, centre.y() - s.geometry.bottom()});
            const long long distance = 1LL * dx * dx + 1LL * dy * dy;
            if (!on || distance < nearest) nearest = distance, on = &s;
        }
    }
    if (!on) return {};
    // A panel may cover the whole screen's edge: the work area is where a window can lie.
    return on->available.isValid() ? on->available : on->geometry;
}

QPoint WidgetHost::keptOnScreen(const QRect& rect, const std::vector<ScreenArea>& screens) {
    const QRect area = workAreaOf(rect, screens);
    if (area.isEmpty()) return rect.topLeft();
    // Larger than the area: its top left corner stays reachable.
    return {std::max(area.left(), std::min(rect.left(), area.right() + 1 - rect.width())),
            std::max(area.top(), std::min(rect.top(), area.bottom() + 1 - rect.height()))};
}

void WidgetHost::keepOnScreen(const std::string& placementID) {
    auto it = hosted_.find(placementID);
    if (it == hosted_.end()) return;
    QWindow* window = it->second->window.get();
    const QPoint inside = keptOnScreen(window->geometry(), screenAreas());
    if (inside != window->position()) window->setPosition(inside);
}

void WidgetHost::showMenu(const std::string& placementID, QPoint at) {
    auto it = hosted_.find(placementID);
    if (it == hosted_.end()) return;
    const Hosted& hosted = *it->second;
    const std::string id = placementID;
    ui::MenuTree tree;
    if (const auto& configuration = hosted.widget->configuration) {
        const std::string chosen = hosted.placement.choiceID ? *hosted.placement.choiceID
                                                             : configuration->defaultResult().id;
        std::vector<ui::MenuNode> choices;
        for (const auto& choice : configuration->suggestedEntities()) {
            const std::string value = choice.id;
            choices.push_back(ui::MenuNode::item(
                choice.name, [this, id, value] { chooseStation(id, value); }, choice.id == chosen));
        }
        tree.push_back(ui::MenuNode::submenu(QObject::tr("Choose Station").toStdString(), std::move(choices)));
    }
    // Removal runs after the menu closes: the window it belongs to goes away.
    tree.push_back(ui::MenuNode::item(QObject::tr("Remove Widget").toStdString(),
                                      [this, id] { QTimer::singleShot(0, this, [this, id] { removeWidget(id); }); }));
    ui::PopupMenu::show(tree, ui::isDarkPalette(), ui::MenuAnchor::point(at));
}

QRect WidgetHost::galleryFrameIn(const QRect& area, QSize wanted, const QMargins& frame) {
    const QSize size = wanted.grownBy(frame).boundedTo(area.size()).expandedTo(QSize(1, 1));
    return QRect(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

QSize WidgetHost::galleryWantedFor(int width) const {
    QVariant size;
    if (!galleryView_ || !QMetaObject::invokeMethod(galleryView_, "sizeFor", Q_RETURN_ARG(QVariant, size),
                                                    Q_ARG(QVariant, QVariant(width))))
        return {};
    return size.toSizeF().toSize();
}

void WidgetHost::fitGallery(bool place) {
    if (!gallery_) return;
    const QMargins frame = gallery_->frameMargins();
    galleryFrame_ = frame;
    const auto screens = screenAreas();
    const QRect current(gallery_->framePosition(), gallery_->size().grownBy(frame));
    const QRect area = workAreaOf(place ? QRect(QCursor::pos(), QSize(1, 1)) : current, screens);
    if (area.isEmpty()) return;
    // Laid out to the width the work area leaves it.
    if (const QSize wanted = galleryWantedFor(area.width() - frame.left() - frame.right()); !wanted.isEmpty())
        galleryWanted_ = wanted;
    if (galleryWanted_.isEmpty()) return;
    const QRect outer = galleryFrameIn(area, galleryWanted_, frame);
    const QSize size = outer.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    if (size != gallery_->size()) gallery_->resize(size);
    if (place) {
        if (outer.topLeft() != gallery_->framePosition()) gallery_->setFramePosition(outer.topLeft());
        return;
    }
    // Moved by the person since: it only stays inside.
    if (!gallery_->isVisible()) return;
    const QPoint inside = keptOnScreen(QRect(current.topLeft(), size.grownBy(frame)), screens);
    if (inside != current.topLeft()) gallery_->setFramePosition(inside);
}

bool WidgetHost::eventFilter(QObject* watched, QEvent* event) {
    // The window manager may put a new window anywhere, and its frame is known
    // once it has framed it: placed again then, and fitted when the frame changes.
    if (gallery_ && watched == gallery_.get() && event->type() == QEvent::Expose && gallery_->isExposed() &&
        (galleryPlacing_ || gallery_->frameMargins() != galleryFrame_)) {
        const bool place = galleryPlacing_;
        galleryPlacing_ = false;
        fitGallery(place);
    }
    return false;
}

void WidgetHost::showGallery() {
    if (gallery_) {
        if (!gallery_->isVisible()) {
            galleryPlacing_ = true;
            fitGallery(true);
        }
        gallery_->show();
        gallery_->raise();
        return;
    }
    QQmlComponent view(engine_.get(), QUrl(QStringLiteral("qrc:/tavelo-widget-host/TaveloWidgetHost/GalleryView.qml")));
    QQmlComponent cell(engine_.get(), QUrl(QStringLiteral("qrc:/tavelo-widget-host/TaveloWidgetHost/GalleryCell.qml")));
    auto* root = qobject_cast<QQuickItem*>(view.create(engine_->rootContext()));
    if (!root) {
        logger_.error("gallery cannot be drawn: " + view.errorString().toStdString());
        return;
    }
    gallery_ = std::make_unique<QQuickWindow>();
    gallery_->setTitle(QObject::tr("Tavelo Widgets"));
    root->setParent(gallery_->contentItem());
    root->setParentItem(gallery_->contentItem());
    auto* flow = root->property("cells").value<QQuickItem*>();
    auto& clock = rt::mainQueue().clock();
    for (const auto& widget : bundle().widgets) {
        for (auto family : widget.supportedFamilies) {
            const auto size = widgets::defaultSize(family);
            auto* c = qobject_cast<QQuickItem*>(cell.createWithInitialProperties(
                {{QStringLiteral("title"), QString::fromStdString(widget.displayName)},
                 {QStringLiteral("detail"), QString::fromStdString(widget.description)},
                 {QStringLiteral("previewWidth"), size.width},
                 {QStringLiteral("previewHeight"), size.height}},
                engine_->rootContext()));
            if (!c) continue;
            c->setParent(flow);
            c->setParentItem(flow);
            const auto entry = widget.provider->snapshot({}, WidgetRenderer::context(family, true, clock.wallNow()));
            auto* holder = c->property("preview").value<QQuickItem*>();
            auto rendered = renderer_->render(widget, family, *entry, holder, [](QString) {});
            if (rendered.item) galleryEntries_.push_back(std::move(rendered));
            const std::string kind = widget.kind;
            IntentRelay::relay(c, "addRequested()", [this, kind](QString) { addWidget(kind); });
        }
    }
    galleryView_ = root;
    QScreen* screen = QGuiApplication::primaryScreen();
    galleryWanted_ = galleryWantedFor(screen ? screen->availableGeometry().width() : 0);
    gallery_->resize(galleryWanted_.expandedTo(QSize(1, 1)));
    root->setSize(galleryWanted_);
    QObject::connect(gallery_.get(), &QWindow::widthChanged, root, [root](int v) { root->setWidth(v); });
    QObject::connect(gallery_.get(), &QWindow::heightChanged, root, [root](int v) { root->setHeight(v); });
    QObject::connect(gallery_.get(), &QWindow::screenChanged, this, [this] { fitGallery(false); });
    gallery_->installEventFilter(this);
    galleryPlacing_ = true;
    fitGallery(true);
    gallery_->show();
}

void WidgetHost::perform(const QString& intentValue) {
    if (!bus_) {
        logger_.error("no session bus: widget intent " + intentValue.toStdString() + " not sent");
        return;
    }
    const std::string value = intentValue.toStdString();
    try {
        bus_->callAsync(*appProxy_, kIntentsInterface, "WidgetPlayStation",
                        [this, alive = std::weak_ptr<bool>(alive_), value](const sdbus::Error* e) {
                            if (e && !alive.expired())
                                logger_.error("WidgetPlayStation " + value + " failed: " + e->getMessage());
                        },
                        value);
    } catch (const sdbus::Error& e) {
        logger_.error("WidgetPlayStation " + value + " not sent: " + e.getMessage());
    }
}

void WidgetHost::openWidgetURL(const std::string& url) {
    if (!bus_) {
        logger_.error("no session bus: " + url + " not opened");
        return;
    }
    try {
        bus_->callAsync(*appProxy_, kApplicationInterface, "Open",
                        [this, alive = std::weak_ptr<bool>(alive_), url](const sdbus::Error* e) {
                            if (e && !alive.expired()) logger_.error("Open " + url + " failed: " + e->getMessage());
                        },
                        std::vector<std::string>{url}, std::map<std::string, sdbus::Variant>{});
    } catch (const sdbus::Error& e) {
        logger_.error("Open " + url + " not sent: " + e.getMessage());
    }
}

void WidgetHost::connectBus() {
    std::string error;
    bus_ = dbus::Bus::session(&error);
    if (!bus_) {
        logger_.error("no session bus, widgets will not reload on the application's signal: " + error);
        return;
    }
    try {
        appProxy_ = bus_->proxy(options_.appId, objectPath(options_.appId));
        std::weak_ptr<bool> alive = alive_;
        signalSlots_.push_back(bus_->matchSignal(options_.appId, objectPath(options_.appId),
                                                 widgets::WidgetCenter::signalInterface,
                                                 widgets::WidgetCenter::reloadSignal, [this, alive](sdbus::Message&) {
                                                     if (alive.expired()) return;
                                                     ++reloadSignals_;
                                                     reloadAllTimelines();
                                                 }));
    } catch (const sdbus::Error& e) {
        logger_.error("widget host bus set-up failed: " + e.getMessage());
    }
}

void WidgetHost::watchContainer() {
    const fs::path container = options_.container;
    std::weak_ptr<bool> alive = alive_;
    // Events arrive on the watcher's threads; the reload runs on the main queue.
    auto reloadSoon = [this, alive](bool rewatch) {
        rt::post([this, alive, rewatch] {
            if (alive.expired()) return;
            if (rewatch) watchContainer();
            reloadAllTimelines();
        });
    };
    std::error_code ec;
    if (!fs::is_directory(container, ec)) {
        // Wait for the container (again, when it went away): watch the nearest
        // folder that exists for folders made in it, and look again then.
        containerWatcher_.reset();
        logosWatcher_.reset();
        fs::path existing = container.parent_path();
        while (!existing.empty() && existing != existing.root_path() && !fs::is_directory(existing, ec))
            existing = existing.parent_path();
        parentWatcher_ = std::make_unique<foundation::DirectoryWatcher>(
            existing, [reloadSoon](std::vector<std::string>, bool) { reloadSoon(true); }, true);
        // Made while the watch was being set up: no event tells of it.
        if (fs::is_directory(container, ec)) watchContainer();
        return;
    }
    parentWatcher_.reset();
    auto relevant = [](const std::vector<std::string>& names) {
        return std::any_of(names.begin(), names.end(), [](const std::string& n) {
            return !n.starts_with(foundation::kAtomicTempPrefix);
        });
    };
    if (!containerWatcher_ || !containerWatcher_->isWatching()) {
        // A removed container ends its watch (rescan): the next look finds it gone.
        containerWatcher_ = std::make_unique<foundation::DirectoryWatcher>(
            container,
            [reloadSoon, relevant](std::vector<std::string> names, bool rescan) {
                const bool logos = std::find(names.begin(), names.end(), "logos") != names.end();
                if (rescan || relevant(names)) reloadSoon(rescan || logos);
            },
            true);
        // Gone again before the watch began.
        if (!containerWatcher_->isWatching() && !fs::is_directory(container, ec)) {
            watchContainer();
            return;
        }
    }
    if (!logosWatcher_ || !logosWatcher_->isWatching()) {
        logosWatcher_.reset();
        if (fs::is_directory(container / "logos", ec))
            logosWatcher_ = std::make_unique<foundation::DirectoryWatcher>(
                container / "logos", [reloadSoon, relevant](std::vector<std::string> names, bool rescan) {
                    if (rescan || relevant(names)) reloadSoon(rescan);
                });
    }
}

}  // namespace tavelo
