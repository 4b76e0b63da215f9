// Turns the installation manifest (an INI file) into the run's step list: the prerequisites that
// are not current, then download and install steps for each item, then Finish. Any item that
// lacks a required key makes the whole list a single ManifestError step.
#pragma once
#include <string>

#include "manifest/InstallStep.h"
#include "manifest/StepBuildContext.h"

// Fills `header` from the "setup" section; its "installfolder" is appended to `installFolder`.
StepList ParseManifest(const std::wstring& manifestPath, const StepBuildContext& context, ManifestHeader& header,
                       std::wstring& installFolder);

// Applies a "launchid" text to the header (shared with the action texts).
void ApplyLaunchId(const std::wstring& text, ManifestHeader& header);

// A list that only asks the user to retry or give up.
StepList ManifestErrorList();
