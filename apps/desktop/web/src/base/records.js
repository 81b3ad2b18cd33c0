// The records that the native commands answer and the events carry, with their native
// snake_case keys. Types only: nothing here runs.

/** @typedef {"idle" | "monitoring" | "overridden" | "grace" | "resolved" | "violation"} DriverState */

/**
 * @typedef {object} WindowInfo
 * @property {string} start HH:MM of the open downtime window
 * @property {string} end HH:MM
 */

/**
 * @typedef {object} StatusPayload
 * @property {DriverState} state
 * @property {number} streak
 * @property {number | null} grace_remaining_seconds
 * @property {number | null} grace_total_seconds
 * @property {string | null} watched_app_in_grace
 * @property {boolean} grace_paused
 * @property {number | null} override_remaining_seconds
 * @property {string | null} overridden_app
 * @property {number} overrides_remaining
 * @property {number} pauses_remaining
 * @property {WindowInfo | null} current_window
 * @property {boolean} paused_today
 * @property {boolean} last_fall_pardoned
 */

/** @typedef {"Public" | "Hardcore"} Mode */

/**
 * @typedef {object} ConfigPayload
 * @property {string} downtime_start
 * @property {string} downtime_end
 * @property {number} grace_seconds
 * @property {boolean} strict_mode
 * @property {string[]} watched_apps
 * @property {Mode} mode
 * @property {string} server_url
 * @property {Mode} current_mode
 * @property {boolean} monitoring_suspended
 * @property {boolean} usage_tracking_enabled
 * @property {number} idle_threshold_secs
 */

/**
 * @typedef {object} SettingsSyncPayload
 * @property {"idle" | "offline" | "updated_elsewhere" | "pending_after_curfew" | "locked"} status
 * @property {string | null} locked_until
 */

/**
 * @typedef {object} PauseResult
 * @property {boolean} applied
 * @property {number} pauses_remaining
 */

/**
 * @typedef {object} DaySummary
 * @property {string} local_date
 * @property {number} active_seconds
 * @property {number} late_night_seconds
 */

/**
 * @typedef {object} AppTotal
 * @property {string} app_id
 * @property {string} category
 * @property {number} active_seconds
 * @property {string} [display_name]
 */

/**
 * @typedef {object} UsageSummary
 * @property {DaySummary[]} days
 * @property {AppTotal[]} top_apps
 * @property {number} total_active_seconds
 * @property {string} tz
 */

/**
 * @typedef {object} LocalUsageHour
 * @property {string} local_date
 * @property {number} local_hour
 * @property {string} app_id
 * @property {string} category
 * @property {number} active_seconds
 */

/** @typedef {"clean" | "fall" | "pardoned" | "unverified" | "paused"} NightStatus */

/**
 * @typedef {object} NightReport
 * @property {string} date
 * @property {NightStatus} status
 * @property {number | null} fall_hour
 * @property {string | null} fall_app
 * @property {number} streak_at_night
 * @property {string | null} late_app
 * @property {string | null} late_app_name
 * @property {number} past_cutoff_seconds
 * @property {boolean} closed_within_grace
 */

/** @typedef {"server" | "server_me" | "local"} StreakSource */

/**
 * @typedef {object} ReportsData
 * @property {string} tz
 * @property {string} today
 * @property {number} now_local_hour
 * @property {number} now_local_minute
 * @property {string} downtime_start
 * @property {string} downtime_end
 * @property {boolean} strict_mode
 * @property {number} grace_seconds
 * @property {number} streak_current_days
 * @property {number} streak_longest_days
 * @property {StreakSource} streak_source
 * @property {LocalUsageHour[]} usage_hours
 * @property {NightReport[]} nights
 * @property {Record<string, string>} app_names
 */

/**
 * @typedef {object} CatalogApp
 * @property {string} name
 * @property {string} bundle_id
 * @property {string} category
 * @property {string} [exe_id]
 */

/**
 * @typedef {object} Catalog
 * @property {number} version
 * @property {CatalogApp[]} apps
 */

/**
 * @typedef {object} WallSettingsPayload
 * @property {boolean} has_session
 * @property {string | null} handle
 * @property {string | null} email
 * @property {boolean} wall_rest_opt_in
 */

/**
 * @typedef {object} SyncCatalogNowResponse
 * @property {boolean} ok
 * @property {number} total_apps
 */

/**
 * @typedef {object} NotificationPrefs
 * @property {boolean} quiet
 * @property {boolean} cutoff
 * @property {boolean} spotted
 * @property {boolean} milestones
 * @property {boolean} account
 * @property {boolean} permission_prompted
 * @property {number} last_milestone_notified
 */

/** @typedef {"auto" | "light" | "dark"} Appearance */

/**
 * The arguments of `set_config`, camelCase as the native side reads them.
 * @typedef {object} ConfigChange
 * @property {string} downtimeStart
 * @property {string} downtimeEnd
 * @property {number} graceSeconds
 * @property {Mode | string} mode
 */

export {};
