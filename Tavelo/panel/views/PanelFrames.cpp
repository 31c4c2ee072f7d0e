/*
 * Wires the favorites list and the station editor to the panel through callbacks. The list's
 * callbacks do nothing once the panel is gone, while the editor's reach the model directly. Edit
 * mode is read from the controller's cached property, so it agrees with the signal the list
 * observes.
 */
#include "Tavelo/panel/views/PanelFrames.h"

#include "Tavelo/panel/PanelModel.h"
#include "Tavelo/panel/views/PanelController.h"

#include <QPointer>

namespace tavelo {

FavoritesListModel::Frame favoritesListFrame(PanelController& panel) {
    // Row actions run a spring after the swipe, when the panel may be gone.
    QPointer<PanelController> guarded(&panel);
    FavoritesListModel::Frame frame;
    frame.isEditMode = [guarded] { return guarded && guarded->isEditMode(); };
    frame.observeEditMode = [guarded](std::function<void()> changed) {
        if (!guarded) return QMetaObject::Connection();
        return QObject::connect(guarded.data(), &PanelController::isEditModeChanged, std::move(changed));
    };
    frame.edit = [guarded](const Station& station) {
        if (guarded) guarded->model().beginEditing(station);
    };
    frame.remove = [guarded](const Uuid& id) {
        if (guarded) guarded->model().deleteFavorite(id);
    };
    return frame;
}

EditFavoriteSheet::Frame editorFrame(PanelController& panel) {
    // The panel owns this model, so the frame, including its pointer to `changed`, must not be
    // used after the panel is destroyed.
    PanelModel* model = &panel.model();
    EditFavoriteSheet::Frame frame;
    frame.editing = [model]() -> const std::optional<Station>& { return model->editingStation(); };
    frame.editingIsNew = [model] { return model->editingIsNew(); };
    frame.close = [model] { model->closeEditor(); };
    frame.setFormEmpty = [model](bool empty) { model->setEditFormIsEmpty(empty); };
    frame.changed = &model->changed;
    return frame;
}

}  // namespace tavelo
