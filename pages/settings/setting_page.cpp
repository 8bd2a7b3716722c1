// setting.cgi: the instance's System Port and remote access, the audible
// alarm, the controller's rebuild and spin-down parameters, the event-log
// folder, the user's own password, the mail server and the mail recipients.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/base/event_log_path.h"
#include "engine/base/process_state.h"
#include "engine/device/device_api.h"
#include "engine/device/device_records.h"
#include "engine/device/device_settings.h"
#include "engine/mail/mail_settings.h"
#include "engine/model/raid_system.h"
#include "engine/settings/server_settings.h"
#include "engine/users/users_file.h"
#include "pages/page_elements.h"
#include "pages/page_outcome.h"
#include "pages/settings/enclosure_config_files.h"
#include "pages/rebuild_priority.h"
#include "platform/zemdev/zemdev.h"
#include "web/console/command_table.h"
#include "web/console/session_manager.h"
#include "web/console/web_gui_handler.h"
#include "web/console/xml_page.h"
#include "web/http/http_request.h"

namespace web {

namespace {

using engine::RaidSystem;

using pages::kParameterError;
constexpr const char* kPortRange = "Port number should be in the range 1 to 65535.";
constexpr const char* kSameAsEventPort = "System Port can't be the same as Event Port.";
constexpr const char* kPasswordMismatch = "The passwords you typed do not match.";
constexpr const char* kPasswordChanged = "Password has been changed.";
constexpr const char* kPasswordNotChanged = "Failed to change the password.";

constexpr const char* kAutoRebuild = "Auto Rebuild";
constexpr const char* kContinueOnError = "Continue Rebuilding on Error";
constexpr const char* kRebuildPriority = "Rebuild Priority";
constexpr const char* kSpindown = "Spindown Idle Disk (minutes)";

// What the fixed text fields of the user, mail server and recipient records
// hold besides their NUL.
constexpr size_t kMaxFieldChars = 63;

std::string PasswordLengthText() {
    char text[64];
    std::snprintf(text, sizeof text, "The password length must less than %d.", static_cast<int>(kMaxFieldChars));
    return text;
}

using pages::AddNumber;
using pages::AddText;

// A controller parameter as the settings page reads it: the value byte, or
// -1 when the query fails.
int QueryParameter(const char* name, uint8_t kind) {
    engine::ControllerParameter parameter;
    std::memset(&parameter, 0, sizeof parameter);
    engine::SetFixedText(parameter.name, name);
    parameter.kind = kind;
    if (engine::ApiGetParameter(0, &parameter) != 0) return -1;
    return parameter.value;
}

void StoreParameter(const char* name, uint8_t value, uint8_t type, uint8_t kind, uint8_t controller = 0) {
    engine::ControllerParameter parameter;
    std::memset(&parameter, 0, sizeof parameter);
    engine::SetFixedText(parameter.name, name);
    parameter.value = value;
    parameter.valueType = type;
    parameter.kind = kind;
    parameter.controller = controller;
    engine::ApiSetParameter(0, &parameter);
}

// Whether the controller has a spin-down time to show and set.
bool HasSpindown(const RaidSystem& model) { return model.spindownKind == 1 || model.spindownKind == 2; }

// The leading decimal number of a field, taken as the byte a parameter
// holds.
uint8_t FieldByte(const HttpRequest& request, const char* name) {
    return static_cast<uint8_t>(static_cast<unsigned long long>(LeadingDecimalParam(request, name)) & 0xFF);
}

// A port field: digits only (anything else reads as 0); false when above
// 65535. The whole number is checked before it is narrowed, so that one
// beyond 32 bits never reads as the port it wraps to, nor one beyond 64
// bits as the 0 the reader gives it.
bool ReadPortField(const HttpRequest& request, const char* name, bool& present, int& port) {
    std::string text;
    present = request.GetParam(name, text);
    if (!present) return true;
    const uint64_t value = ParseDecimalUInt64(text);
    if (value > 65535 || DecimalOverflows(text)) return false;
    port = static_cast<int>(value);
    return true;
}

// A text field of a mail record: present, as it was sent (decoding dropped
// nothing), and short enough for its record field.
bool ReadTextField(const HttpRequest& request, const char* name, std::string& text) {
    return request.GetExactParam(name, text) && text.size() <= kMaxFieldChars;
}

// The spin-down field, when the controller takes it: whole minutes that fit
// the parameter's byte. A sign, a letter or a number beyond the byte would
// otherwise be stored as some other time than the one typed.
bool SpindownFieldReadable(const HttpRequest& request, const RaidSystem& model) {
    std::string text;
    if (!request.GetParam("MAID", text) || !HasSpindown(model)) return true;
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
           !DecimalOverflows(text) && ParseDecimalUInt64(text) <= 255;
}

// The alarm, the rebuild parameters and the spin-down time, each only when
// its field is there; the parameter results are not reported.
void ApplySystemFields(const HttpRequest& request, const RaidSystem& model) {
    bool present = false;
    long long alarm = LeadingDecimalParam(request, "alarm", &present);
    if (present && engine::SetAudibleAlarm(alarm == 0 ? 1 : 0) == 0) {
        // The buzzer follows the stored state: 1 silences it, 0 lets it sound.
        engine::AudibleAlarmCommand command = {0, 2, 2, 1, static_cast<uint8_t>(alarm == 0 ? 0 : 1)};
        const int controllers = engine::ApiGetControllerCount(0);
        for (int c = 0; c < controllers; ++c) {
            command.controller = static_cast<uint8_t>(c);
            zem_i2c_transaction(&command, sizeof command, nullptr, 0, nullptr);
        }
    }
    std::string text;
    if (request.GetParam("autorebuild", text) && model.autoRebuildKind == 2)
        StoreParameter(kAutoRebuild, FieldByte(request, "autorebuild"), 2, 1);
    if (request.GetParam("rebcononerr", text)) StoreParameter(kContinueOnError, FieldByte(request, "rebcononerr"), 2, 1);
    if (request.GetParam("RebuildPriority", text) && model.rebuildPriorityKind == 2)
        StoreParameter(kRebuildPriority,
                       static_cast<uint8_t>(pages::RoundRebuildPriority(FieldByte(request, "RebuildPriority"))), 1, 0);
    if (request.GetParam("MAID", text) && HasSpindown(model)) {
        const uint8_t minutes = FieldByte(request, "MAID");
        for (int c = 0; c < model.GetControllerCount(); ++c)
            StoreParameter(kSpindown, minutes, 1, 1, static_cast<uint8_t>(c));
    }
}

void AddMailServer(TiXmlElement* setting, RaidSystem& model) {
    auto* smtp = new (std::nothrow) PageElement("smtp");
    if (!LinkChild(setting, smtp)) return;
    engine::MailServerSettings server;
    std::memset(&server, 0, sizeof server);
    if (model.GetSmtpSettings(server) == 0) {
        AddText(smtp, "server", engine::FixedText(server.server));
        AddText(smtp, "from", engine::FixedText(server.from));
        AddText(smtp, "logname", engine::FixedText(server.user));
        AddNumber(smtp, "port", server.port);
        AddNumber(smtp, "ssl", server.tls);
        smtp->SetAttribute("enabled", (server.flags & engine::kMailFlagNotifyOff) ? "0" : "1");
    }
    // The password never reaches the page, nor stays in memory.
    OPENSSL_cleanse(&server, sizeof server);
}

void AddRecipients(TiXmlElement* setting, RaidSystem& model) {
    auto* list = new (std::nothrow) PageElement("recipients");
    if (!LinkChild(setting, list)) return;
    engine::MailRecipient recipient;
    for (int n = 0;; ++n) {
        std::memset(&recipient, 0, sizeof recipient);
        if (model.GetRecipient(recipient, n) != 0) break;
        auto* entry = new (std::nothrow) PageElement("recipient");
        if (!LinkChild(list, entry)) continue;
        AddText(entry, "email", engine::FixedText(recipient.address));
        AddText(entry, "name", engine::FixedText(recipient.name));
        if (recipient.flags & engine::kRecipientInfo) AddText(entry, "information", " Information");
        if (recipient.flags & engine::kRecipientWarning) AddText(entry, "warning", " Warning");
        if (recipient.flags & engine::kRecipientError) AddText(entry, "error", " Error");
    }
}

// Both password fields wiped from the request and the copies cleansed, on
// every road out of the handler.
class PasswordFields {
public:
    explicit PasswordFields(HttpRequest& request) : request_(request) {
        hasPassword = request.GetParam("password", password);
        request.GetParam("confirm", confirm);
        exact = request.IsParamExact("password") && request.IsParamExact("confirm");
        TrimString(password);
        TrimString(confirm);
    }
    ~PasswordFields() {
        OPENSSL_cleanse(password.data(), password.size());
        OPENSSL_cleanse(confirm.data(), confirm.size());
        request_.WipeParam("password");
        request_.WipeParam("confirm");
    }
    PasswordFields(const PasswordFields&) = delete;
    PasswordFields& operator=(const PasswordFields&) = delete;

    bool hasPassword = false;
    bool exact = true;
    std::string password;
    std::string confirm;

private:
    HttpRequest& request_;
};

// The recipient of an "AddRecipient" form; false when a field is missing,
// altered by decoding or too long, or no level is chosen.
bool ReadRecipientForm(const HttpRequest& request, engine::MailRecipient& recipient) {
    std::memset(&recipient, 0, sizeof recipient);
    std::string email, name, box;
    if (!ReadTextField(request, "email", email) || !ReadTextField(request, "name", name)) return false;
    engine::SetFixedText(recipient.address, email.c_str());
    engine::SetFixedText(recipient.name, name.c_str());
    if (request.GetParam("check_info", box)) recipient.flags |= engine::kRecipientInfo;
    if (request.GetParam("check_warn", box)) recipient.flags |= engine::kRecipientWarning;
    if (request.GetParam("check_error", box)) recipient.flags |= engine::kRecipientError;
    return recipient.flags != 0;
}

// The mail server record of a "SetSmtp" form, or the reason it was refused.
bool ReadMailServerForm(HttpRequest& request, engine::MailServerSettings& server, std::string& message) {
    std::memset(&server, 0, sizeof server);
    std::string server_name, from, login, password;
    bool ok = ReadTextField(request, "smtpadd", server_name) && ReadTextField(request, "fromadd", from) &&
              ReadTextField(request, "lognamedd", login);
    bool hasPassword = ok && request.GetParam("passdd", password);
    if (!ok || !hasPassword || !request.IsParamExact("passdd")) {
        message = kParameterError;
    } else if (password.size() > kMaxFieldChars) {
        message = PasswordLengthText();
    } else {
        engine::SetFixedText(server.server, server_name.c_str());
        engine::SetFixedText(server.from, from.c_str());
        if (!login.empty()) server.flags |= engine::kMailFlagLogin;
        engine::SetFixedText(server.user, login.c_str());
        engine::SetFixedText(server.password, password.c_str());
        bool portGiven = false;
        int port = 0;
        // A port given that reads as 0 (no number, or 0 itself) is no port a
        // mail could ever be sent to: refused, never stored as 0.
        if (!ReadPortField(request, "port", portGiven, port) || (portGiven && port == 0)) {
            message = kPortRange;
        } else {
            server.port = static_cast<uint16_t>(port);
            std::string box;
            if (!request.GetParam("enable", box)) server.flags |= engine::kMailFlagNotifyOff;
            if (request.GetParam("ssl", box)) server.tls = 1;
        }
    }
    OPENSSL_cleanse(password.data(), password.size());
    request.WipeParam("passdd");
    return message.empty();
}

void AppendText(std::string& message, const std::string& text) {
    if (text.empty()) return;
    if (!message.empty()) message += ' ';
    message += text;
}

}  // namespace

XmlPage* WebGuiHandler::HandleSettingCgi(HttpRequest& request, UserContext& user) {
    std::string func;
    const int command = request.GetParam("func", func) ? GetCommandId(func) : 0;
    const engine::PrivilegeMask rights = user.entry.rights;
    const bool system = (rights & engine::kPrivilegeTasks) != 0;
    const bool mail = (rights & engine::kPrivilegeMail) != 0;
    const bool users = (rights & engine::kPrivilegeUsers) != 0;

    auto refuse = [&](int set) { return pages::WithNoPrivilege(BuildSettingPage(request, system, mail, set, 0)); };
    switch (command) {
        case kCmdSetPassword:
            return HandleSetPassword(request, system, mail, user.entry);
        case kCmdSetPrivilege:
        case kCmdAddUser:
        case kCmdDeleteUser: {
            XmlPage* page = users ? HandleUserCommand(request) : nullptr;
            return page ? page : refuse(0);
        }
        case kCmdSetSmtp:
        case kCmdAddRecipient:
        case kCmdDeleteRecipient:
            if (!mail) return refuse(-1);
            return HandleMailCommand(request, command, system);
        case kCmdSetSafte:
            if (!system) return refuse(0);
            return HandleSetSafte(request, system, mail);
        case kCmdSetSys:
            if (!system) return refuse(0);
            if (!SpindownFieldReadable(request, *RaidSystem::Instance())) {
                pages::Outcome outcome;
                outcome.Fail(kParameterError);
                return pages::WithOutcome(BuildSettingPage(request, true, mail, 0, -1), outcome);
            }
            ApplySystemFields(request, *RaidSystem::Instance());
            return HandleSetSystemPorts(request, mail);
        default:
            return BuildSettingPage(request, system, mail, 0, -1);
    }
}

XmlPage* WebGuiHandler::HandleUserCommand(HttpRequest& /*request*/) { return nullptr; }

XmlPage* WebGuiHandler::HandleSetSafte(HttpRequest& request, bool modify, bool mail) {
    // An absent name, or one that decoding shortened, names no file.
    std::string chosen;
    request.GetExactParam("saftefile", chosen);
    const pages::Outcome outcome = pages::SetSafteConfigFile(chosen);
    return pages::WithOutcome(BuildSettingPage(request, modify, mail, 0, -1), outcome);
}

XmlPage* WebGuiHandler::HandleSetSystemPorts(HttpRequest& request, bool mail) {
    RaidSystem* model = RaidSystem::Instance();
    pages::Outcome outcome;
    outcome.type = kMessageError;
    engine::SystemConfig config;
    std::memset(&config, 0, sizeof config);
    if (!model->GetSystemConfig(config)) {
        outcome.message = "Failed to get system configuration.";
    } else {
        config.changeMask = engine::kSettingSystemPort | engine::kSettingRemoteAccess;
        bool portGiven = false;
        int port = config.systemPort;
        bool changed = false;
        if (!ReadPortField(request, "port", portGiven, port)) {
            outcome.message = kPortRange;
        } else if (port == 0) {
            outcome.message = kParameterError;
        } else if (port == config.eventPort) {
            outcome.message = kSameAsEventPort;
        } else {
            changed = port != config.systemPort;
            config.systemPort = static_cast<uint16_t>(port);
            bool remoteGiven = false;
            auto remote = static_cast<uint8_t>(LeadingDecimalParam(request, "localhost", &remoteGiven));
            if (remoteGiven && remote != config.remoteAccess) {
                config.remoteAccess = remote;
                changed = true;
            }
            if (changed) {
                if (model->SetSystemConfig(config)) outcome.type = kMessageInfo;
                outcome.message = model->GetLastMessage();
            }
        }
    }
    return pages::WithOutcome(BuildSettingPage(request, true, mail, 0, -1), outcome);
}

XmlPage* WebGuiHandler::HandleSetPassword(HttpRequest& request, bool modify, bool mail,
                                          const engine::UserEntry& user) {
    pages::Outcome outcome;
    {
        PasswordFields fields(request);
        // An empty password, or one the login page could never send back as
        // it is stored, would lock the user out.
        if (!fields.hasPassword || fields.password.empty()) {
            outcome.Fail(kParameterError);
        } else if (fields.password.size() > kMaxFieldChars) {
            outcome.Fail(PasswordLengthText());
        } else if (!fields.exact || !engine::IsUsablePassword(fields.password)) {
            outcome.Fail(kParameterError);
        } else if (fields.confirm != fields.password) {
            outcome.Fail(kPasswordMismatch);
        } else {
            engine::UserEntry entry;
            std::memset(&entry, 0, sizeof entry);
            std::memcpy(entry.name, user.name, sizeof entry.name);
            engine::SetFixedText(entry.password, fields.password.c_str());
            if (sessionManager && sessionManager->UpdateUser(entry, engine::kUserSetPassword) == kModifyOk)
                outcome.message = kPasswordChanged;
            else
                outcome.Fail(kPasswordNotChanged);
            OPENSSL_cleanse(&entry, sizeof entry);
        }
    }
    return pages::WithOutcome(BuildSettingPage(request, modify, mail, 0, -1), outcome);
}

XmlPage* WebGuiHandler::HandleMailCommand(HttpRequest& request, int commandId, bool modify) {
    RaidSystem* model = RaidSystem::Instance();
    std::string message;
    if (commandId == kCmdSetSmtp) {
        engine::MailServerSettings server;
        if (ReadMailServerForm(request, server, message) && model->SaveSmtpSettings(server) != 0)
            message = model->GetLastMessage();
        OPENSSL_cleanse(&server, sizeof server);
    } else if (commandId == kCmdAddRecipient) {
        engine::MailRecipient recipient;
        std::string box;
        if (!ReadRecipientForm(request, recipient)) {
            message = kParameterError;
        } else if (request.GetParam("TestSubmit", box)) {
            int result;
            {
                // A whole SMTP session: the console answers other pages and
                // takes events meanwhile.
                RequestLocksLeft left(*this);
                result = RaidSystem::DeliverTestMail(recipient);
            }
            model = RaidSystem::Instance();
            model->NoteTestMailResult(result);
            message = model->GetLastMessage();
        } else if (model->ManageRecipient(recipient, engine::kRecipientAdd) != 0) {
            message = model->GetLastMessage();
        }
    } else if (commandId == kCmdDeleteRecipient) {
        for (const auto& [name, value] : request.parameters) {
            if (name.rfind("check_", 0) != 0) continue;
            if (value.size() > kMaxFieldChars || !request.IsParamExact(name)) {
                message = kParameterError;
                break;
            }
            engine::MailRecipient recipient;
            std::memset(&recipient, 0, sizeof recipient);
            engine::SetFixedText(recipient.address, value.c_str());
            if (model->ManageRecipient(recipient, engine::kRecipientDelete) != 0)
                AppendText(message, model->GetLastMessage());
        }
    }
    return pages::WithMessage(BuildSettingPage(request, modify, true, -1, 0), kMessageError, message);
}

XmlPage* WebGuiHandler::BuildSettingPage(HttpRequest& request, bool modify, bool mail, int set, int email) {
    RaidSystem* model = RaidSystem::Instance();
    auto* page = new XmlPage(pageFolder + "setting.xml");
    SetPageStyleSheet(page, "setting.xsl");
    page->CreateRoot();
    page->SetTitle("Setting");
    auto* setting = new (std::nothrow) PageElement("setting");
    if (setting) {
        setting->SetAttribute("set", set);
        setting->SetAttribute("email", email);
    }
    LinkChild(page->root, setting);

    engine::SystemConfig config;
    std::memset(&config, 0, sizeof config);
    if (!model->GetSystemConfig(config)) {
        page->AddMessage(kMessageError, model->GetLastMessage().c_str());
        return page;
    }
    if (setting) {
        auto* port = new (std::nothrow) PageElement("server_port", std::to_string(config.systemPort));
        if (port) port->SetAttribute("modify", modify ? 1 : 0);
        LinkChild(setting, port);
        AddNumber(setting, "remote_access", config.remoteAccess);
        AddText(setting, "alarm_disabled", engine::GetAudibleAlarm() != 0 ? "0" : "1");
        int value = model->autoRebuildKind == 2 ? QueryParameter(kAutoRebuild, 0) : -1;
        if (value >= 0) AddText(setting, "auto_rebuild", value ? "1" : "0");
        value = QueryParameter(kContinueOnError, 0);
        if (value >= 0) AddText(setting, "rebcononerr", value ? "1" : "0");
        char folder[engine::kMaxPathChars + 1] = {};
        engine::GetEventLogPath(folder);
        AddText(setting, "EventLogPath", folder);
        value = model->rebuildPriorityKind == 2 ? QueryParameter(kRebuildPriority, 0) : -1;
        if (value >= 0) AddNumber(setting, "RebuildPriority", pages::RoundRebuildPriority(value));
        value = HasSpindown(*model) ? QueryParameter(kSpindown, 1) : -1;
        if (value >= 0) AddNumber(setting, "MAID", value);
        if (mail) {
            AddMailServer(setting, *model);
            AddRecipients(setting, *model);
        }
        // Last child of "setting": the enclosure configuration files.
        pages::ListSafteConfigFiles(setting);
    }
    AddAdaptersElement(request, page->root);
    AddSupportElement(page->root);
    return page;
}

}  // namespace web
