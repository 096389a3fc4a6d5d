// The access links that last: a server started again with the same command line and
// environment (a reboot of a bench's Pi) takes the tokens it had, so that the links handed
// out, and the class files that name them, stay valid. They are kept in the state folder, one
// file a command line, readable by the user alone.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace volmik::serve {

struct Tokens {
  QByteArray viewer, controller, admin;  // admin empty when there is none
};

// The state folder: systemd's $STATE_DIRECTORY (its first), else $XDG_STATE_HOME/volmik/serve,
// else ~/.local/state/volmik/serve; empty when none can be named.
QString state_folder();

// The file in folder for a command line (its arguments after the program's name, those that
// do not change the links' meaning left out by the caller) and the environment the server
// reads its ports by: "links-" and a hash of them, so that no argument shows in its name.
QString kept_links_path(const QString& folder, const QStringList& arguments);

// The tokens kept there, or nothing with the reason in why (empty when there is no file): a
// file that is not a regular one of this user's, one others may read, and one that is not
// what keep_tokens writes are not taken.
std::optional<Tokens> read_tokens(const QString& path, QString& why);

// Keeps tokens at path (0600, replaced whole), making its folder (0700) where needed. False,
// with the reason in why, when it cannot.
bool keep_tokens(const QString& path, const Tokens& tokens, QString& why);

}  // namespace volmik::serve
