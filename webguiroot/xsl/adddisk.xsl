<?xml version="1.0" encoding="UTF-8"?>
<!-- The add-disk form: the disks that may join a redundant array, one to
     choose. It posts "AddDiskToArray" to arrman.cgi with the array in
     "sourceid" and the disk in "targetid". -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:include href="array_devices.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="page" select="/zem_morvane_page"/>
  <xsl:variable name="source" select="$page/zem_raid/add_disk"/>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'arrman.cgi'"/>
      <xsl:with-param name="content">
        <xsl:call-template name="device-style"/>
        <form class="box" id="adddisk" method="post" action="arrman.cgi">
          <xsl:call-template name="ask-before-wiping"/>
          <h2>Add a disk to <xsl:value-of select="$source/source_name"/></h2>
          <input type="hidden" name="func" value="AddDiskToArray"/>
          <input type="hidden" name="userid" value="{$uid}"/>
          <input type="hidden" name="sourceid" value="{$source/source_id}"/>
          <xsl:call-template name="disk-table">
            <xsl:with-param name="disks" select="$page/zem_raid/disks"/>
            <xsl:with-param name="radio" select="'targetid'"/>
            <xsl:with-param name="id" select="'candidates'"/>
          </xsl:call-template>
          <input type="submit" id="submit" value="Add Disk"/>
        </form>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
