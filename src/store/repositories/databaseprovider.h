#pragma once

#include "store/appdatabase.h"

#include <QObject>

class WorkspaceRepository;
class GroupRepository;
class ItemRepository;
class OpenStateRepository;

// Owner of the data store, created once at start-up. Each field is set once, in the constructor,
// in this order; the const pointers make a second assignment a compile error.
class DatabaseProvider : public QObject
{
    Q_OBJECT

public:
    explicit DatabaseProvider(QObject *parent = nullptr);
    ~DatabaseProvider() override;

    // Creating it opens nothing; the first query opens the file.
    AppDatabase *const db;
    WorkspaceRepository *const workspaceRepo;
    GroupRepository *const groupRepo;
    ItemRepository *const itemRepo;
    OpenStateRepository *const openStateRepo;
};
