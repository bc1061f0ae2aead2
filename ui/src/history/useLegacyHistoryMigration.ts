// Chats kept in web storage by older versions move into the database when the
// overlay starts; the migration's own marker makes later starts a no-op.
import { useEffect } from "react";
import { openHistoryDatabase } from "./db/database";
import { migrateLegacyHistory } from "./db/legacyMigration";

export function useLegacyHistoryMigration(): void {
  useEffect(() => {
    openHistoryDatabase()
      .then(migrateLegacyHistory)
      .then((result) => {
        if (!result.success) console.warn("Failed to migrate chat history:", result.error);
      })
      .catch((error: unknown) => console.warn("Failed to migrate chat history:", error));
  }, []);
}
