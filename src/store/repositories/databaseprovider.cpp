#include "store/repositories/databaseprovider.h"

#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"

// Builds the store and its four repositories in member order, db first so that each repository
// receives it; all are QObject children and are deleted with the provider.
DatabaseProvider::DatabaseProvider(QObject *parent)
    : QObject(parent)
    , db(new AppDatabase(this))
    , workspaceRepo(new WorkspaceRepository(db, this))
    , groupRepo(new GroupRepository(db, this))
    , itemRepo(new ItemRepository(db, this))
    , openStateRepo(new OpenStateRepository(db, this))
{}

DatabaseProvider::~DatabaseProvider() = default;
