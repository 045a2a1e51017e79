#pragma once

class WorkspaceRepository;
class GroupRepository;
class ItemRepository;
class OpenStateRepository;
class ExtensionBridge;
class SelectionNotifier;
class SessionManager;

// What the tree's actions write to and tell, copied into each running operation so that it can
// finish after the panel is gone.
struct TreeStores {
    WorkspaceRepository *workspaces = nullptr;
    GroupRepository *groups = nullptr;
    ItemRepository *items = nullptr;
    OpenStateRepository *openStates = nullptr;
    ExtensionBridge *bridge = nullptr;
    SelectionNotifier *selection = nullptr;
    SessionManager *session = nullptr;
};
