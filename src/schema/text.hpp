/*
 * Gathers the user-visible strings as members with default initialisers, and pairs each member
 * with a key name in a constexpr table. A Text is complete as soon as it is constructed, so an
 * override only has to assign the strings it changes. Walking the table gives a key to compare and
 * a member pointer to assign through, with no branch per string. A new string therefore needs a
 * member, a table row and a larger array size, or it can't be reached by key.
 */
#pragma once
// The words the window shows, each with its English default. A build for
// another wording changes them in its configuration's [text] table.

#include <array>
#include <string>
#include <string_view>

namespace kelp {

// The table takes the address of each member, so renaming one without its row breaks the build.
// The key in the row is a separate literal and can stay the same, which keeps existing [text]
// tables working.
struct Text {
    std::string server = "Server";
    std::string username = "Username";
    std::string password = "Password";
    std::string kiosk_pin = "Kiosk PIN (optional)";
    std::string connect = "Connect";
    // The braces have the form fill_template replaces. A rewording may move or drop {server}, but
    // a misspelt name matches no pair and stays in the text as typed.
    std::string connecting = "Connecting to {server}...";
    std::string missing_server = "Enter a server";
    std::string missing_username = "Enter a username";
    // The limits are written out here, not filled in, so a change to the accepted PIN length has
    // to be made in this text as well.
    std::string bad_pin = "The PIN has to be 4 to 16 digits";
    // With two placeholders the order of the pairs given to fill_template matters: a server value
    // that itself contains "{error}" would have that part replaced too if the error pair came
    // later.
    std::string unreachable = "Can't reach {server}: {error}";
    std::string auth_failed = "Wrong username or password";
    std::string failed = "Connection failed: {error}";
    std::string host_key_title = "New server";
    std::string host_key_body = "This is the first time connecting to {server}.\nMake sure its key fingerprint is:\n\n{fingerprint}";
    std::string trust = "Trust";
    std::string cancel = "Cancel";
    std::string host_key_declined = "Server not trusted";
    std::string key_changed_title = "WARNING: THE SERVER'S IDENTITY HAS CHANGED";
    // The extra spaces after "New key:" make both labels eleven characters long, so that the two
    // keys start in the same column in a fixed-width font.
    std::string key_changed_body = "{server} identified itself with a different key than last time.\nSomeone could be listening in on this connection (a man in the middle attack),\nor the server was reinstalled. Don't continue unless you know which one it is.\n\nKnown key: {old}\nNew key:   {new}";
    // Unlike key_changed_body this has no {old}, as the wording names no earlier key to compare
    // with.
    std::string key_mismatch_body = "{server} identified itself with a key this app doesn't trust.\nSomeone could be listening in on this connection (a man in the middle attack).\n\nKey: {new}";
    std::string accept_key = "Accept new key";
    std::string accept_key_in = "Accepting the new key in {secs}s";
    std::string pin_to_accept = "Enter PIN to accept the new key";
    std::string interrupted_title = "Connection Interrupted...";
    std::string interrupted_body = "Trying to resume connection";
    std::string lost_title = "Connection Lost...";
    std::string lost_body = "Reinitializing in {secs}s";
    std::string retry_now = "Retry now";
    std::string start_failed = "Couldn't start {program}: {error}";
    std::string program_missing = "Couldn't find {program}.\nIt has to be installed for this app to work.";
    std::string retry = "Retry";
    std::string exit = "Exit";
    std::string menu_restart = "Restart";
    std::string menu_reinitialize = "Reinitialize";
    std::string menu_logout = "Logout";
    // Same default as exit, but a key of its own, so that the two can be worded differently.
    std::string menu_exit = "Exit";
    std::string logout_title = "Logout?";
    std::string logout_body = "This forgets the server and login, you'll have to set it up again.";
    std::string logout_keeps_setup_body = "This forgets the password, you'll have to log in again.";
    std::string logout_confirm = "Logout";
    std::string pin_title = "Enter PIN";
    std::string pin_wrong = "Wrong PIN";
    std::string ok = "OK";
    std::string kiosk_menu = "Menu";
    std::string kiosk_keyboard = "Keyboard";
    std::string unsafe_credentials = "Passwords are saved unprotected on this device (development build)";
    std::string remember_server = "Remember server";
    std::string remember_username = "Remember username";
};

// The array of these is sized by hand. Too many rows fail to compile, but too few leave rows with
// an empty name and a null member pointer, so the size has to equal the number of rows.
struct TextField {
    // A view, so the characters must outlive the row; the table uses string literals, which do.
    std::string_view name;
    // Names a member without naming an object: for the row "ok", text.*field is text.ok of
    // whichever Text it is applied to.
    std::string Text::*field;
};

// The keys of [text] in declaration order.
inline constexpr std::array<TextField, 48> TEXT_FIELDS{{
    {"server", &Text::server},
    {"username", &Text::username},
    {"password", &Text::password},
    {"kiosk_pin", &Text::kiosk_pin},
    {"connect", &Text::connect},
    {"connecting", &Text::connecting},
    {"missing_server", &Text::missing_server},
    {"missing_username", &Text::missing_username},
    {"bad_pin", &Text::bad_pin},
    {"unreachable", &Text::unreachable},
    {"auth_failed", &Text::auth_failed},
    {"failed", &Text::failed},
    {"host_key_title", &Text::host_key_title},
    {"host_key_body", &Text::host_key_body},
    {"trust", &Text::trust},
    {"cancel", &Text::cancel},
    {"host_key_declined", &Text::host_key_declined},
    {"key_changed_title", &Text::key_changed_title},
    {"key_changed_body", &Text::key_changed_body},
    {"key_mismatch_body", &Text::key_mismatch_body},
    {"accept_key", &Text::accept_key},
    {"accept_key_in", &Text::accept_key_in},
    {"pin_to_accept", &Text::pin_to_accept},
    {"interrupted_title", &Text::interrupted_title},
    {"interrupted_body", &Text::interrupted_body},
    {"lost_title", &Text::lost_title},
    {"lost_body", &Text::lost_body},
    {"retry_now", &Text::retry_now},
    {"start_failed", &Text::start_failed},
    {"program_missing", &Text::program_missing},
    {"retry", &Text::retry},
    {"exit", &Text::exit},
    {"menu_restart", &Text::menu_restart},
    {"menu_reinitialize", &Text::menu_reinitialize},
    {"menu_logout", &Text::menu_logout},
    {"menu_exit", &Text::menu_exit},
    {"logout_title", &Text::logout_title},
    {"logout_body", &Text::logout_body},
    {"logout_keeps_setup_body", &Text::logout_keeps_setup_body},
    {"logout_confirm", &Text::logout_confirm},
    {"pin_title", &Text::pin_title},
    {"pin_wrong", &Text::pin_wrong},
    {"ok", &Text::ok},
    {"kiosk_menu", &Text::kiosk_menu},
    {"kiosk_keyboard", &Text::kiosk_keyboard},
    {"unsafe_credentials", &Text::unsafe_credentials},
    {"remember_server", &Text::remember_server},
    {"remember_username", &Text::remember_username},
}};

} // namespace kelp
