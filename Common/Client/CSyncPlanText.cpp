/*
 * Turns a synchronisation plan into text lines and counts the steps that act. Lines escapes the
 * project name once, then AddPass walks the server-to-client pass and after it the
 * client-to-server pass, building every path with PathOf. ActionWord decides for Lines and Actions
 * alike what a step is worth: a null word means no line and no count, so the two differ only by
 * the conflict-copy lines.
 */
#include "Common/Client/CSyncPlanText.h"

#include "Common/Client/CScanName.h"
#include "Common_Linux/CEscapedText.h"

namespace {

const char* ActionWord(CSyncAction Action) {
    switch (Action) {
        case CSyncAction::Download:
        case CSyncAction::DownloadNew: return "download";
        case CSyncAction::Upload: return "upload";
        case CSyncAction::DeleteOnServer: return "delete-server";
        case CSyncAction::DeleteLocal: return "delete-local";
        case CSyncAction::HeldBack: return "held-back";
        case CSyncAction::Nothing: break;
    }
    return nullptr;
}

// One component: "\" and "/" may only stand between components.
std::string Component(const std::string& Name) {
    // The separators are replaced first and Escape runs over the result, so "a/b" reaches it as
    // "a\x2fb". This relies on Escape leaving a backslash as it stands; if it escaped backslashes
    // too, the sequences written here would be escaped a second time.
    std::string out;
    out.reserve(Name.size());
    for (const char c : Name) {
        if (c == '\\')
            out += "\\x5c";
        else if (c == '/')
            out += "\\x2f";
        else
            out += c;
    }
    return CEscapedText::Escape(out);
}

void AddLine(std::string& Out, const char* Action, const std::string& Project,
             const std::string& Path) {
    Out += Action;
    Out += ' ';
    Out += Project;
    Out += ' ';
    Out += Path;
    Out += '\n';
}

// The conflict copy's own line, before the line of the transfer it goes
// with; its number is the first no scan takes.
void AddConflictCopy(std::string& Out, const std::string& Project, const CScanFolder& Folder,
                     const CSyncStep& Step) {
    const CConflictName& names = Step.Conflict->Names;
    AddLine(Out, "conflict-copy", Project,
            CSyncPlanText::PathOf(Folder.Name, names.Name(names.FreeFrom(1))));
}

void AddPass(std::string& Out, const std::string& Project,
             const std::vector<CSyncFolderPlan>& Pass) {
    for (const CSyncFolderPlan& folder : Pass) {
        for (const CSyncStep& step : folder.Steps) {
            const char* action = ActionWord(step.Action);
            if (action == nullptr) continue;
            if (step.Conflict) AddConflictCopy(Out, Project, *folder.Folder, step);
            AddLine(Out, action, Project, CSyncPlanText::PathOf(folder.Folder->Name, step.File->Name));
        }
    }
}

}  // namespace

std::string CSyncPlanText::PathOf(const std::string& Foldername, const std::string& Filename) {
    std::string path;
    if (Foldername != CScanName::RootFolder) {
        std::size_t start = 0;
        for (;;) {
            // For the last component end is npos; npos - start is still larger than what remains,
            // so substr takes the rest. "A\B" with the file "c" gives "A/", then "B/", then "c".
            const std::size_t end = Foldername.find('\\', start);
            path += Component(Foldername.substr(start, end - start));
            path += '/';
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return path + Component(Filename);
}

std::string CSyncPlanText::Lines(const CSyncPlan& Plan, const std::string& Projectname) {
    const std::string project = CEscapedText::Escape(Projectname);
    std::string out;
    AddPass(out, project, Plan.ServerToClient);
    AddPass(out, project, Plan.ClientToServer);
    return out;
}

// CSyncRunner announces this number to its progress observer and reports every step other than
// Nothing as settled. An action without a word in ActionWord would break that match.
std::size_t CSyncPlanText::Actions(const CSyncPlan& Plan) {
    std::size_t count = 0;
    for (const auto* pass : {&Plan.ServerToClient, &Plan.ClientToServer})
        for (const CSyncFolderPlan& folder : *pass)
            for (const CSyncStep& step : folder.Steps) count += ActionWord(step.Action) != nullptr;
    return count;
}
