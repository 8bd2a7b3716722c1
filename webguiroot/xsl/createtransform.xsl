<?xml version="1.0" encoding="UTF-8"?>
<!-- The OCE/ORLM form: an existing array grows, or moves to another RAID
     type, into a new destination array. Its fields are the create form's;
     the source's member disks come checked. It posts "CreateTransform" to
     arrman.cgi, for every interface level in the newer form: "cache" holds
     a cache policy; at level 3 the block size travels in "blocksize" and
     the sector size in "sectorsizeshift" (the older parser reads neither). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="createarray.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="transform" select="$page/zem_raid/transform"/>

  <!-- The "raidindex" child of a RAID type's option text. -->
  <xsl:template name="type-child">
    <xsl:param name="text"/>
    <xsl:choose>
      <xsl:when test="$text = 'JBOD(Volume)'">raidjb</xsl:when>
      <xsl:when test="$text = 'RAID 0'">raid0</xsl:when>
      <xsl:when test="$text = 'RAID 1'">raid1</xsl:when>
      <xsl:when test="$text = 'RAID 3'">raid3</xsl:when>
      <xsl:when test="$text = 'RAID 5'">raid5</xsl:when>
      <xsl:when test="$text = 'RAID 1/0'">raid10</xsl:when>
      <xsl:when test="$text = 'RAID 5/0'">raid50</xsl:when>
      <xsl:when test="$text = 'RAID 6'">raid6</xsl:when>
    </xsl:choose>
  </xsl:template>

  <!-- The destination's type, chosen on the array list: the one option
       carries what the create form's script reads of a type. -->
  <xsl:template name="target-type-field">
    <xsl:variable name="child"><xsl:call-template name="type-child"><xsl:with-param name="text" select="$transform/target_type"/></xsl:call-template></xsl:variable>
    <xsl:variable name="cache" select="$page/cacheindex/*[local-name() = $child]"/>
    <div>
      <label for="arraytype">RAID type</label>
      <select name="arraytype" id="arraytype">
        <option value="{$transform/target_type}" data-type="{$child}"
                data-none="{$cache/none}" data-through="{$cache/through}" data-back="{$cache/back}">
          <xsl:value-of select="$transform/target_type"/>
        </option>
      </select>
    </div>
  </xsl:template>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'arrman.cgi'"/>
      <xsl:with-param name="content">
        <xsl:call-template name="device-style"/>
        <form class="create box" id="createtransform" method="post" action="arrman.cgi">
          <xsl:call-template name="ask-before-wiping"/>
          <h2>OCE/ORLM of <xsl:value-of select="$transform/source_name"/></h2>
          <p id="source">
            <xsl:text>Source: </xsl:text><xsl:value-of select="$transform/source_name"/>
            <xsl:text>, </xsl:text><xsl:value-of select="$transform/source_capacity"/><xsl:text> MB</xsl:text>
          </p>
          <input type="hidden" name="func" value="CreateTransform"/>
          <input type="hidden" name="userid" value="{$uid}"/>
          <input type="hidden" name="sourceid" value="{$transform/source_id}"/>
          <xsl:call-template name="target-type-field"/>
          <xsl:call-template name="group-field"/>
          <xsl:call-template name="name-field"><xsl:with-param name="value" select="$transform/default_target_name"/></xsl:call-template>
          <xsl:if test="$reads-block-size">
            <xsl:call-template name="block-field"/>
            <xsl:call-template name="sector-field"/>
          </xsl:if>
          <xsl:call-template name="cache-field"/>
          <xsl:call-template name="init-capacity-fields"/>
          <h2>Member disks</h2>
          <xsl:call-template name="disk-table">
            <xsl:with-param name="disks" select="$page/zem_raid/disks"/>
            <xsl:with-param name="select" select="true()"/>
            <xsl:with-param name="checked" select="$transform/source_name"/>
            <xsl:with-param name="id" select="'candidates'"/>
          </xsl:call-template>
          <input type="submit" id="submit" value="Start OCE/ORLM"/>
        </form>
        <xsl:call-template name="script"/>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
