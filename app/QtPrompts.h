#pragma once

#include "model/MessageSeam.h"
#include "model/PathSeam.h"

#include <QString>

class QFileDialog;

namespace tavimbo {

// The program's message boxes: modal, one OK button, the application title.
class QtMessagePresenter : public MessagePresenter {
public:
    void present(const std::string& text, const std::string& caption, MessageModality modality) override;
    // はい (the default), いいえ and キャンセル (also Escape and the
    // window's close button).
    Answer ask(const std::string& text, const std::string& caption) override;
};

// The program's file dialogs; a save dialog asks before overwriting.
class QtPathAsker : public PathAsker {
public:
    std::optional<std::string> ask(const PathRequest& request) override;
    // A file dialog set up for the request, as ask() shows it.
    static void prepare(QFileDialog& dialog, const PathRequest& request);
};

// The folder a file dialog opens in: the current folder when the player can
// write there, else the home folder.
QString startFolderFor(const QString& current, bool currentIsWritable, const QString& home);

// The folder the last file of a request's kind (its default extension:
// performances, sound files, pictures) was chosen in, kept in the settings
// file; empty when none was, or when it is no folder any more.
QString rememberedFolder(const PathRequest& request);
// Keeps the folder of path for the request's kind.
void rememberFolder(const PathRequest& request, const QString& path);

// "data files|*.qnl|midi files|*.mid|" -> "data files (*.qnl);;midi files (*.mid)"
QString qtFilterFromBarList(const std::string& filter);

}  // namespace tavimbo
