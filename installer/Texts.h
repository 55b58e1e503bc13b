// Every text the installer shows or writes, in one place, so that the window,
// the command line and the tests speak the same words.
#pragma once

namespace qv::installer::text {

// ---- window and steps ----------------------------------------------------------
inline constexpr const char* kWindowTitle = "qv_admin Installation";
inline constexpr const char* kHeader = "qv_admin_light Installer";
inline constexpr const char* kContinue = "Continue";
inline constexpr const char* kFinishing = "Finishing";
inline constexpr const char* kClose = "Close";
inline constexpr const char* kLicenceCheckbox = "I agree with the license conditions";
inline constexpr const char* kToDoLicence = "License agreement";
inline constexpr const char* kToDoDirectory = "Choose installation directory";
inline constexpr const char* kToDoCopying = "Copying files, please wait...";
inline constexpr const char* kToDoWebServer = "Webserver configuration";
inline constexpr const char* kToDoCompleted = "Installation completed";

// ---- directory page ----------------------------------------------------------------
inline constexpr const char* kPasswordLabel = "Administrator password";
inline constexpr const char* kPasswordNote = "Leave both empty to keep the shipped login admin / quill.";
inline constexpr const char* kPasswordRepeatLabel = "Repeat the password";
inline constexpr const char* kPasswordsDiffer = "The two passwords differ.";

// ---- web server page ---------------------------------------------------------------
inline constexpr const char* kWebServerGroup = "What webserver are you using?";
inline constexpr const char* kApacheRadio = "Apache 1.3 or 2";
inline constexpr const char* kOtherRadio = "other (IIS, etc.)";
inline constexpr const char* kHttpdLabel = "Please enter the path to Apache's httpd.conf file";
inline constexpr const char* kHttpdButton = "Search httpd.conf";

// ---- configuration page ----------------------------------------------------------------
inline constexpr const char* kApplyButton = "Apply changes";
inline constexpr const char* kManualButton = "Make changes manually";
inline constexpr const char* kMemoHead = "The following lines have to be changed in your httpd.conf:";
inline constexpr const char* kMemoAddLines = "Add the following lines: ";
inline constexpr const char* kMemoChangeLine = "Change the following line:";
inline constexpr const char* kMemoOldLine = "OldLine: ";
inline constexpr const char* kMemoNewLine = "NewLine: ";
inline constexpr const char* kMemoAddLine = "Add the following line:";
inline constexpr const char* kMemoChanged = "httpd.conf changed";
inline constexpr const char* kMarker = "#qv_admin configuration";
inline constexpr const char* kDefaultHandlerLine = "AddHandler cgi-script .qvc";
inline constexpr const char* kDefaultAccessFile = "_htaccess";
inline constexpr const char* kAccessFileLine = "AccessFilename _htaccess";
inline constexpr const char* kBlockOptions = "    Options Indexes FollowSymLinks ExecCGI";
inline constexpr const char* kBlockOverride = "    AllowOverride All";
inline constexpr const char* kBlockEnd = "</Directory>";

// Beyond the handler: a CGI handler runs nothing until a CGI module is loaded.
inline constexpr const char* kMemoNoCgiModule = "The web server loads no CGI module yet; load ";
inline constexpr const char* kMemoEnableModule = "Enable it as a2enmod does (links in mods-enabled):";
inline constexpr const char* kMemoModuleEnabled = "CGI module enabled: ";

// What bounds a client's time, and why. A client that sends its request
// slowly or not at all otherwise holds a worker for as long as it likes; a
// few hundred of them lock everybody out.
inline constexpr const char* kMemoNoReqTimeout = "Slow clients must not tie up the server; load mod_reqtimeout.";
inline constexpr const char* kMemoReqTimeoutEnabled = "Module enabled: mod_reqtimeout";
inline constexpr const char* kBoundsComment =
    "# A client that sends its request slowly or not at all must not hold a worker.";
inline constexpr const char* kRequestReadTimeout = "RequestReadTimeout header=20-40,MinRate=500 body=20,MinRate=500";
inline constexpr const char* kTimeout = "Timeout 60";
inline constexpr const char* kLengthComment =
    "    # The program's own Content-Length goes out, so that a download cut short looks short.";
inline constexpr const char* kTrustLength = "SetEnv ap_trust_cgilike_cl 1";
inline constexpr const char* kScriptTimeoutComment =
    "    # Moving a large upload into place keeps the program silent for minutes.";
// Seconds a CGI program may go without output; a Timeout of at least this
// already gives them.
inline constexpr long kScriptTimeoutSeconds = 300;
inline constexpr const char* kScriptTimeout = "CGIDScriptTimeout 300";

// The directories the program writes, and the account that must own them.
inline constexpr const char* kMemoOwnedBy = "Now owned by the web server's user ";
inline constexpr const char* kMemoGiveTo = "Only these directories must be writable by ";
inline constexpr const char* kMemoUnknownUser = "the web server's user";

// ---- finish page -------------------------------------------------------------------------
inline constexpr const char* kFinish1 = "Installation completed";
inline constexpr const char* kFinish2 = "Please restart your webserver";
inline constexpr const char* kFinish3 = "then you can login to qv_admin on the URL";
inline constexpr const char* kFinish4 = "http:// <your_server> / >your_selected_directory> / qv_admin_light.qvc";
inline constexpr const char* kFinish5 = "please use the following username / password";
inline constexpr const char* kFinishDefaultLogin = "admin / quill";
inline constexpr const char* kFinishChosenLogin = "admin / (the password you chose)";
inline constexpr const char* kFinish7 = "Change your password after your first login!";

// ---- access files ----------------------------------------------------------------------------
inline constexpr const char* kAccessExecCgi = "Options +ExecCGI";

}  // namespace qv::installer::text
