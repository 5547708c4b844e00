#pragma once

#include <functional>

// What the main window's parts tell the window about its actions: the
// window owns the actions; its parts change the project and say so.
struct MainActions {
    // Every action follows the selection and the project.
    std::function<void()> update;
    // "&Save" and "Save &As" follow the modified state and the file name.
    std::function<void()> updateSave;
    // A new project: the actions that need a source are off until the next
    // update.
    std::function<void()> disableSourceActions;
    // Opening a project sets Analyze itself, until the next update.
    std::function<void(bool)> setAnalyzeEnabled;
};
