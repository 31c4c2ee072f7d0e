# The three inputs of the backup key derivation, as hexadecimal bytes. They are
# the same for every installation of a build; backups written with other values
# do not open.
set(TAVELO_BACKUP_KEY_MATERIAL "0a1224d9931975472d36196ecb3909e8729b785ed87e7c92e264c151773e7af1"
    CACHE STRING "Backup key derivation: input key material (hex)")
set(TAVELO_BACKUP_KEY_SALT "5fa2348959cabcd5b6adfedf4da340dcdc28c927389dc5fdab27b7b8fd9867bd"
    CACHE STRING "Backup key derivation: salt (hex)")
set(TAVELO_BACKUP_KEY_INFO "71d72fead2111f1f875c3ed9a0a296b277cdb62ec33af25b5bf4022965ba05c3"
    CACHE STRING "Backup key derivation: info (hex)")

function(tavelo_backup_key_definitions target)
  target_compile_definitions(${target} PRIVATE
    TAVELO_BACKUP_KEY_MATERIAL_HEX="${TAVELO_BACKUP_KEY_MATERIAL}"
    TAVELO_BACKUP_KEY_SALT_HEX="${TAVELO_BACKUP_KEY_SALT}"
    TAVELO_BACKUP_KEY_INFO_HEX="${TAVELO_BACKUP_KEY_INFO}")
endfunction()
